#pragma once

#include <QDir>
#include <QString>

#include <string>

// Texts for the wide-character Windows functions. Internal to the Windows side of the layer.
namespace platform::windows {

// A host path with backslashes, as the W functions take it. A drive alone ("C:") is its root:
// to the system it would be the drive's current folder.
inline std::wstring wide(const QString& path) {
    std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    if (native.size() == 2 && native[1] == L':')
        native += L'\\';
    return native;
}

inline QString fromWide(const wchar_t* text) {
    return QString::fromWCharArray(text);
}

} // namespace platform::windows
