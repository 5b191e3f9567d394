/*
 * Builds owner-only rights for files and folders, and checks who owns an open object and who may
 * reach it. The user's SID and default owner come from the process token, read once and then
 * shared by the checks and by PrivateSecurity. PrivateSecurity turns the user's SID into a
 * descriptor, which makeOnlyMine applies to an existing path. The checks work on open handles and
 * answer false when the system cannot tell them.
 */
#include "security.h"

#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

namespace platform::windows {

namespace {

// One piece of the process's token (TokenUser, TokenOwner), in a buffer of its own.
std::vector<char> tokenPart(TOKEN_INFORMATION_CLASS part) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    // Called without a buffer, this fails by design but reports the size needed. The SID in the
    // result points into that same buffer, so it is valid only as long as the vector.
    GetTokenInformation(token, part, nullptr, 0, &size);
    std::vector<char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, part, buffer.data(), size, &size))
        buffer.clear();
    CloseHandle(token);
    return buffer;
}

PSID userSid(const std::vector<char>& user) {
    return user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
}

PSID ownerSid(const std::vector<char>& owner) {
    return owner.empty() ? nullptr : reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner;
}

// Kept for the life of the process, so the pointers userSid takes from it stay valid. An
// unreadable token leaves it empty, and userSid then gives null.
const std::vector<char>& me() {
    static const std::vector<char> user = tokenPart(TokenUser);
    return user;
}

const std::vector<char>& myDefaultOwner() {
    static const std::vector<char> owner = tokenPart(TokenOwner);
    return owner;
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    return IsWellKnownSid(sid, type);
}

} // namespace

PrivateSecurity::PrivateSecurity() {
    const PSID user = userSid(me());
    LPWSTR text = nullptr;
    if (!user || !ConvertSidToStringSidW(user, &text))
        return;
    // Protected (P): nothing inherited from the parent; the user alone, Full Access, inherited
    // by files (OI) and folders (CI) made inside.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(text) + L")";
    LocalFree(text);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &m_descriptor, nullptr))
        m_descriptor = nullptr;
    m_attributes.nLength = sizeof m_attributes;
    m_attributes.lpSecurityDescriptor = m_descriptor;
    m_attributes.bInheritHandle = FALSE;
}

PrivateSecurity::~PrivateSecurity() {
    if (m_descriptor)
        LocalFree(m_descriptor);
}

// Either match is enough. A part of the token that could not be read is left out of the
// comparison, so with neither known the answer is false.
bool isMe(PSID sid) {
    if (!sid || !IsValidSid(sid))
        return false;
    const PSID user = userSid(me());
    const PSID owner = ownerSid(myDefaultOwner());
    return (user && EqualSid(sid, user)) || (owner && EqualSid(sid, owner));
}

bool ownedByMe(HANDLE h) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    // owner points inside the descriptor, so it must be compared before the descriptor is freed.
    const bool mine = isMe(owner);
    LocalFree(descriptor);
    return mine;
}

bool onlyMine(HANDLE h) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                        nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    // No DACL at all lets everyone in.
    bool mine = dacl != nullptr;
    // Only these rights count against the object. An entry for Everyone with FILE_READ_ATTRIBUTES
    // alone passes, while one with FILE_GENERIC_READ includes FILE_READ_DATA and makes the answer
    // false.
    constexpr DWORD reachOrChange = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                    WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_READ |
                                    GENERIC_WRITE | GENERIC_ALL;
    for (DWORD i = 0; mine && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            mine = false;
            break;
        }
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // A denial can only take access away, and an inherit-only entry does not apply to this
        // object.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        // SidStart is only the first DWORD of the SID; the rest follows it in the entry, so it is
        // used in place and not copied.
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & reachOrChange) && !isMe(sid) && !isWellKnown(sid, WinLocalSystemSid) &&
            !isWellKnown(sid, WinBuiltinAdministratorsSid))
            mine = false;
    }
    LocalFree(descriptor);
    return mine;
}

bool makeOnlyMine(const wchar_t* path) {
    PrivateSecurity security;
    if (!security.descriptor())
        return false;
    // Only the DACL is replaced; the owner stays as it was. The system stores its own copy, so the
    // local descriptor can go on return.
    return SetFileSecurityW(path, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            security.descriptor());
}

} // namespace platform::windows
