/*
 * Classifies the pair of version texts by successive tests, the messages that can stand in place
 * of a version being caught before any date is read.
 */
#include "issue.h"

#include "version_publiee.h"

Issue DeciderIssue(const QString& versionSite, const QString& versionLocale) {
    if (versionSite.isEmpty())
        return Issue::AucuneVersion;
    if (versionSite == versionLocale)
        return Issue::AJour;
    if (versionSite.startsWith(QStringLiteral("En essayant")) || versionSite.startsWith(u'\n'))
        return Issue::Impossible;
    const auto publiee = LireDateDeVersion(versionSite);
    const auto installee = LireDateDeVersion(versionLocale);
    if (!publiee || !installee)
        return Issue::DateIllisible;
    // Published on the 10th, installed on the 12th: 2, PlusRecente. The same date under different
    // texts gives 0, hence Perimee.
    return publiee->daysTo(*installee) > 0 ? Issue::PlusRecente : Issue::Perimee;
}
