#pragma once

#include <QString>

// Whether a version text is older than another, as the authenticity gate decides it: an earlier
// release date (the last ten characters, dd/MM/yyyy), or the same date and a lower release
// number (the groups of digits before the date: "2.10" is 2, 10). A version whose date cannot be
// read is older than any that has one; nothing is older than a version without a date; numbers
// that cannot be read cannot show one release of a day older than another.
bool VersionPlusAncienne(const QString& version, const QString& autre);
