#pragma once

#include <QByteArray>
#include <QString>

// Internal to the Windows side of the layer.
namespace platform::windows {

// The folder's volume and file number: the same for every path of the folder, and kept when
// it is renamed. Empty when it cannot be opened as a folder.
QByteArray folderIdentity(const QString& hostFolder);

} // namespace platform::windows
