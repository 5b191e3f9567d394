#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// The parsed lines of one INI file, kept with their byte offsets so that a write can change a
// single line and leave every other byte alone. Internal to the INI layer.
namespace platform::ini::detail {

enum class Encoding { Cp1252, Utf8, Utf8Bom };

struct Line {
    enum Kind { Blank, Section, Key, Other };
    Kind kind = Blank;
    qsizetype start = 0;      // first byte of the line
    qsizetype end = 0;        // end of its text, before the line ending
    qsizetype next = 0;       // start of the following line
    qsizetype valueStart = 0; // Key: first byte of the value, after "=" and the blanks after it
    QString name;             // Section or Key name, trimmed
    QString value;            // Key value as read: trimmed, cut at NUL
};

struct Document {
    QByteArray bytes;
    Encoding encoding = Encoding::Cp1252;
    QByteArray eol = "\r\n";
    std::vector<Line> lines;
};

enum class LoadError { Missing, Unusable };

// Files larger than this are refused rather than read.
constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;

struct LoadResult {
    std::optional<Document> document;
    LoadError error = LoadError::Missing;
};

LoadResult load(const QString& hostPath);
Document parse(QByteArray bytes);

// The blanks Windows trims around names and values.
QString trimBlanks(const QString& text);

// Index of the first section with this name (case-blind), or -1.
qsizetype findSection(const Document& doc, const QString& name);
// Index of the line that ends the section starting at `section` (the next header or the end).
qsizetype sectionEnd(const Document& doc, qsizetype section);
// Index of the first key with this name in the section, or -1.
qsizetype findKey(const Document& doc, qsizetype section, const QString& name);

QByteArray encode(const QString& text, Encoding encoding);

// The value of the key in the section of the file as written there (trimmed, cut at NUL);
// nullopt when the file, the section or the key is absent.
std::optional<QString> stored(const std::optional<Document>& doc, const QString& section,
                              const QString& key);
// Whether the section holds at least one key.
bool hasKeys(const std::optional<Document>& doc, const QString& section);
// What GetPrivateProfileStringA gives back for it (the quotes around a value dropped, 254
// characters at most; the default without its trailing blanks when nothing is stored), and what
// GetPrivateProfileIntA does (the leading digits and sign, in a wrapping 32-bit number).
QString returnedString(const std::optional<QString>& value, const QString& defaultValue);
int returnedInt(const std::optional<QString>& value, int defaultValue);

} // namespace platform::ini::detail
