#pragma once

#include <windows.h>

#include <memory>

// The owner-only rights of the files and folders the update keeps to itself. Internal to the
// Windows side of the layer.
namespace platform::windows {

// A security descriptor whose protected DACL gives this user alone full access (inherited by
// what is made inside a folder), to create a file or a folder with.
class PrivateSecurity {
public:
    PrivateSecurity();
    ~PrivateSecurity();
    PrivateSecurity(const PrivateSecurity&) = delete;
    PrivateSecurity& operator=(const PrivateSecurity&) = delete;

    // Null when the descriptor could not be made: the caller then refuses to create.
    SECURITY_ATTRIBUTES* attributes() { return m_descriptor ? &m_attributes : nullptr; }
    PSECURITY_DESCRIPTOR descriptor() const { return m_descriptor; }

private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    SECURITY_ATTRIBUTES m_attributes{};
};

// Whether the SID is this process's user, or the owner it gives what it creates (an elevated
// administrator's files belong to the Administrators group).
bool isMe(PSID sid);

// Whether the object of this open handle (file or folder) belongs to this user.
bool ownedByMe(HANDLE h);

// Whether the DACL of this open handle lets no one but this user, the system and the
// administrators (who may read any file anyway) read or change it.
bool onlyMine(HANDLE h);

// Gives the folder of this path the owner-only DACL, protected from its parent's.
bool makeOnlyMine(const wchar_t* path);

} // namespace platform::windows
