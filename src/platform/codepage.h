#pragma once

#include <QByteArray>
#include <QString>

// Windows-1252, the 8-bit code page of the program's files: "€" is 0x80, "è" is 0xE8.
namespace platform::cp1252 {

QString decode(const QByteArray& bytes);
// Characters that the code page lacks become '?'.
QByteArray encode(const QString& text);

} // namespace platform::cp1252

namespace platform {

// A text that comes from the web (the version page, a signature file), by one rule whatever
// charset its answer declares: UTF-8 when its bytes are UTF-8 throughout (a leading byte order
// mark dropped), Windows-1252 otherwise.
QString decodeWebText(const QByteArray& bytes);

} // namespace platform
