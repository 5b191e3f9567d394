#pragma once

#include <QString>

// INI files with the semantics of the Windows private-profile functions.
// `path` is a program path text (a Windows path such as "C:\x\vz.ini" or a host path), mapped
// with paths::toHost.
//
// On Windows these are the system's own GetPrivateProfileStringA, GetPrivateProfileIntA and
// WritePrivateProfileStringA, through a buffer of 255 characters; texts cross them in
// Windows-1252. On Linux this file's rules are reproduced here:
// section and key names match without regard to case (accented letters too),
// values come back trimmed and cut to 254 characters, an absent key gives the default and a key
// present with an empty value gives "". Files are Windows-1252, except a file that starts with a
// UTF-8 byte order mark or is valid UTF-8 with non-ASCII content, which is read and written back
// as UTF-8. Both CRLF and LF are read; a write keeps the file's own line ending.
// The reads follow the same encoding rule on Windows: a UTF-8 file is read by the rules above
// rather than by the system's functions, which would take it for Windows-1252.
namespace platform::ini {

QString readString(const QString& path, const QString& section, const QString& key,
                   const QString& defaultValue = {});

// Leading decimal digits (with an optional sign) of the value, as Windows reads them: "12abc"
// gives 12, "abc" gives 0. An absent key gives the default.
int readInt(const QString& path, const QString& section, const QString& key, int defaultValue = 0);

// Whether the file can be read and its section holds at least one key.
bool sectionHasKeys(const QString& path, const QString& section);

// Whether the key is present in the section (empty value included).
bool hasKey(const QString& path, const QString& section, const QString& key);

// Writes one key: changes only its line, or adds the key at the end of its section, or the
// section at the end of the file, creating the file when needed. Every other byte stays as it
// was. The file is replaced atomically (temporary file beside it, then rename).
// Returns false when the write failed; most callers ignore it, as the program does.
bool writeString(const QString& path, const QString& section, const QString& key,
                 const QString& value);

} // namespace platform::ini
