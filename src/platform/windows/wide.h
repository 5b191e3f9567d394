#pragma once

#include <QDir>
#include <QString>

#include <string>

// Texts for the wide-character Windows functions. Internal to the Windows side of the layer.
namespace platform::windows {

// A host path with backslashes, as the W functions take it.
inline std::wstring wide(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

inline QString fromWide(const wchar_t* text) {
    return QString::fromWCharArray(text);
}

} // namespace platform::windows
