#pragma once

#include <QDate>
#include <QString>
#include <optional>

// The published version in the text of the version page: the text between "<title>" and
// "</title>" (case ignored), trimmed, when the page has them; otherwise the whole text without
// its trailing blanks and line breaks (a leading line feed is kept: it means "check impossible").
QString LireVersionPubliee(const QString& page);

// The release date of a version text: its last ten characters, strictly dd/mm/yyyy; nullopt
// when they are no such date.
std::optional<QDate> LireDateDeVersion(const QString& version);
// The same, raising error 13 (type mismatch) when there is no date.
QDate DateDeVersion(const QString& version);
