/*
 * Builds a text key for a folder from its volume serial number and file index, following links, so
 * that paths can be compared by what they name.
 */
#include "folder_identity.h"

#include "wide.h"

#include <windows.h>

namespace platform::windows {

QByteArray folderIdentity(const QString& hostFolder) {
    const HANDLE h = CreateFileW(wide(hostFolder).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    BY_HANDLE_FILE_INFORMATION info;
    const bool known =
        GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    if (!known)
        return {};
    // Hexadecimal without padding; the dashes keep the parts apart. Serial 0x1A2B, high 0 and low
    // 0x1F give "1a2b-0-1f".
    return QByteArray::number(quint32(info.dwVolumeSerialNumber), 16) + '-' +
           QByteArray::number(quint32(info.nFileIndexHigh), 16) + '-' +
           QByteArray::number(quint32(info.nFileIndexLow), 16);
}

} // namespace platform::windows
