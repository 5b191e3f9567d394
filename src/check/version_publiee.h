#pragma once

#include <QDate>
#include <QString>
#include <optional>

// The published version in the text of the version page: the text between "<title>" and
// "</title>" (case ignored), trimmed, when the page has them; otherwise the whole text without
// its trailing blanks and line breaks. A page that begins with a line feed is read whole, title
// or not: the line feed means "check impossible".
QString LireVersionPubliee(const QString& page);

// Whether an error answer (of the server or of a proxy in the way) is read as a version text:
// its body holds "En essayant" or begins with a line feed, which both mean "check impossible".
bool PageDErreurLisible(const QString& page);
// The version text of such an answer: from its "En essayant" on, or the whole text when it
// begins with a line feed; without trailing blanks and line breaks.
QString LirePageDErreur(const QString& page);

// The release date of a version text: its last ten characters, strictly dd/mm/yyyy; nullopt
// when they are no such date.
std::optional<QDate> LireDateDeVersion(const QString& version);
// The same, raising error 13 (type mismatch) when there is no date.
QDate DateDeVersion(const QString& version);
