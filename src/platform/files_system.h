#pragma once

#include <QString>

// What the parts of platform::files share: the common part (its locked folders) and each
// system's side. Internal to the layer.
namespace platform::files::system {

// Six random letters and digits, for names that must not be taken yet.
QString randomSuffix();

enum class Made { Made, Exists, Failed };
// A new folder that only this user can reach (mode 0700; on Windows a protected DACL of this
// user alone). Exists when the name is taken; Failed otherwise, lastError() telling why.
Made makeNewPrivateFolder(const QString& path);

// A folder (not a link to one, not a reparse point) owned by this user.
bool isOwnFolder(const QString& path);

} // namespace platform::files::system
