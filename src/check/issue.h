#pragma once

#include <QString>

// What a check concludes from the published version and the installed one.
enum class Issue {
    AucuneVersion, // no published version was found
    AJour,         // the same version text
    Impossible,    // the check cannot go through the user's proxy
    PlusRecente,   // the installed version is dated at least a day after the published one
    Perimee,       // outdated: the update is offered
    DateIllisible, // one of the two texts does not end in a date: nothing is installed over it
};

// The decision alone, in this order: nothing published; the same text (case counts); a text
// beginning "En essayant" or with a line feed; then the dates of the last ten characters.
Issue DeciderIssue(const QString& versionSite, const QString& versionLocale);
