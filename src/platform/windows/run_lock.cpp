/*
 * Gives one run at a time a hold on a folder, by keeping a lock file open for writing while
 * refusing to share it with another writer. tryLock identifies the folder, derives the file's
 * rights from the folder's, then opens the file there, or a per-user file when the folder cannot
 * be written. The open handle is the lock: the file's mere presence means nothing, and the system
 * closes the handle even when the process is killed. The identity kept with the handle lets isOn
 * recognise the folder later.
 */
#include "run_lock.h"

#include "files.h"
#include "folder_identity.h"
#include "wide.h"

#include <QDir>
#include <QStandardPaths>

#include <windows.h>

#include <aclapi.h>

#include <vector>

namespace platform {

using windows::wide;

namespace {

// The lock file's DACL, made from the folder's: full access for those the folder lets create
// a file, none for anyone else (a reader that could open it without sharing it with writers
// would block every run). Protected from the folder's inheritable entries.
class WritersOnly {
public:
    explicit WritersOnly(const QString& hostFolder) {
        PACL folderDacl = nullptr;
        // folderDacl points inside m_folderDescriptor, and so do the SIDs collected below. The
        // descriptor must therefore stay allocated until the new DACL has been built; the
        // destructor frees it.
        if (GetNamedSecurityInfoW(wide(hostFolder).c_str(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr, &folderDacl, nullptr,
                                  &m_folderDescriptor) != ERROR_SUCCESS ||
            !folderDacl)
            return; // no security on the folder (FAT): none on the file either
        GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                                FILE_ALL_ACCESS};
        std::vector<EXPLICIT_ACCESSW> entries;
        for (DWORD i = 0; i < folderDacl->AceCount; ++i) {
            ACE_HEADER* header = nullptr;
            // An inherit-only entry applies to what is made inside the folder, not to the folder
            // itself, so it does not tell who may create a file here.
            if (!GetAce(folderDacl, i, reinterpret_cast<void**>(&header)) ||
                (header->AceFlags & INHERIT_ONLY_ACE))
                continue;
            ACCESS_MASK mask = 0;
            PSID sid = nullptr;
            ACCESS_MODE mode;
            if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
                auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
                mask = ace->Mask;
                sid = &ace->SidStart;
                mode = GRANT_ACCESS;
            } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
                auto* ace = reinterpret_cast<ACCESS_DENIED_ACE*>(header);
                mask = ace->Mask;
                sid = &ace->SidStart;
                mode = DENY_ACCESS;
            } else {
                continue;
            }
            // Generic rights become file rights first, or the test below would miss them:
            // GENERIC_WRITE maps to FILE_GENERIC_WRITE, which holds the FILE_ADD_FILE bit (the
            // same bit as FILE_WRITE_DATA).
            MapGenericMask(&mask, &mapping);
            if (!(mask & FILE_ADD_FILE))
                continue;
            EXPLICIT_ACCESSW e{};
            // An entry that covers file creation is widened to full access, whether it grants or
            // denies. A group allowed to modify the folder gets full access to the file; a group
            // that may only read it was skipped above and gets no entry.
            e.grfAccessPermissions = FILE_ALL_ACCESS;
            e.grfAccessMode = mode;
            e.grfInheritance = NO_INHERITANCE;
            e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
            e.Trustee.ptstrName = static_cast<LPWSTR>(sid);
            entries.push_back(e);
        }
        // If one of these steps fails, m_made stays false, attributes() returns null, and the lock
        // file is created with the system's default security.
        if (SetEntriesInAclW(ULONG(entries.size()), entries.data(), nullptr, &m_dacl) !=
                ERROR_SUCCESS ||
            !InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&m_descriptor, TRUE, m_dacl, FALSE) ||
            !SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return;
        m_attributes.nLength = sizeof m_attributes;
        m_attributes.lpSecurityDescriptor = &m_descriptor;
        m_attributes.bInheritHandle = FALSE;
        m_made = true;
    }
    ~WritersOnly() {
        if (m_dacl)
            LocalFree(m_dacl);
        if (m_folderDescriptor)
            LocalFree(m_folderDescriptor);
    }
    WritersOnly(const WritersOnly&) = delete;
    WritersOnly& operator=(const WritersOnly&) = delete;
    // The result points to m_attributes, which points to m_descriptor, which points to m_dacl.
    // This object must outlive the call that creates the file, and a copy would point into the
    // original.
    SECURITY_ATTRIBUTES* attributes() { return m_made ? &m_attributes : nullptr; }

private:
    PSECURITY_DESCRIPTOR m_folderDescriptor = nullptr;
    PACL m_dacl = nullptr;
    SECURITY_DESCRIPTOR m_descriptor{};
    SECURITY_ATTRIBUTES m_attributes{};
    bool m_made = false;
};

// CannotWrite is the one outcome that sends tryLock to the per-user file. Busy means that another
// opening conflicts with this one; Refused covers an object that is no lock file and the remaining
// errors.
enum class Opened { Open, Busy, CannotWrite, Refused };

// Opened for writing, shared with readers only: a second writer is refused, and readers that
// share writing (as every ordinary reader does) do not stand in the way. Never through a link.
Opened openForWriting(const QString& path, SECURITY_ATTRIBUTES* security, HANDLE* h) {
    *h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, security,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (*h == INVALID_HANDLE_VALUE) {
        // Read at once, because GetFileAttributesW below can replace the thread's last error.
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
            return Opened::Busy;
        // A folder under that name is refused as access denied: it is no lock file either.
        const DWORD attributes = GetFileAttributesW(wide(path).c_str());
        // Tested before access denied is reported as CannotWrite: otherwise a folder bearing the
        // lock's name would lead to the per-user file.
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            return Opened::Refused;
        return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ? Opened::CannotWrite
                                                                            : Opened::Refused;
    }
    // The opening does not follow a link, so a link shows here by its own attributes. Asking the
    // handle rather than the path describes the very object that was opened.
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(*h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        GetFileType(*h) != FILE_TYPE_DISK) {
        CloseHandle(*h);
        return Opened::Refused;
    }
    return Opened::Open;
}

// The identity serves as the file name, so each locked folder has its own file among the user's
// data. An empty result means that the private folder could not be made, which tryLock treats as
// Refused.
QString perUserFile(const QByteArray& identity) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/MajKRV/verrous");
    if (!files::makePrivateFolder(QDir::toNativeSeparators(folder)))
        return {};
    return QDir::toNativeSeparators(folder + u'/' + QString::fromLatin1(identity));
}

} // namespace

// Takes ownership of the handle. tryLock passes only one that openForWriting reported as Open,
// which is why the destructor closes it without a test.
RunLock::RunLock(intptr_t handle, QByteArray identity, bool perUser)
    : m_handle(handle), m_identity(std::move(identity)), m_perUser(perUser) {}

RunLock::~RunLock() {
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

std::unique_ptr<RunLock> RunLock::tryLock(const QString& hostFolder, Result* result) {
    auto tell = [result](Result r) {
        if (result)
            *result = r;
    };
    // Comes before any opening: the fallback file is named by this identity and isOn compares it,
    // so a folder without one cannot be locked.
    const QByteArray identity = windows::folderIdentity(hostFolder);
    if (identity.isEmpty()) {
        tell(Result::Failed);
        return nullptr;
    }
    QString folder = QDir::toNativeSeparators(hostFolder);
    if (!folder.endsWith(u'\\'))
        folder += u'\\';
    HANDLE h = INVALID_HANDLE_VALUE;
    WritersOnly security(folder);
    // The rights count only when this call creates the file; an existing one keeps its own.
    Opened opened = openForWriting(folder + fileName(), security.attributes(), &h);
    bool perUser = false;
    // Busy must not reach this fallback: a second run would then get the per-user file while the
    // first holds the folder's, and both would believe they hold the lock.
    if (opened == Opened::CannotWrite) {
        const QString mine = perUserFile(identity);
        opened = mine.isEmpty() ? Opened::Refused : openForWriting(mine, nullptr, &h);
        perUser = true;
    }
    switch (opened) {
    case Opened::Open:
        break;
    case Opened::Busy:
        tell(Result::Busy);
        return nullptr;
    case Opened::CannotWrite:
    case Opened::Refused:
        tell(Result::Failed);
        return nullptr;
    }
    tell(Result::Held);
    return std::unique_ptr<RunLock>(new RunLock(reinterpret_cast<intptr_t>(h), identity, perUser));
}

// The empty test keeps a folder that cannot be identified from matching.
bool RunLock::isOn(const QString& hostFolder) const {
    const QByteArray other = windows::folderIdentity(hostFolder);
    return !other.isEmpty() && other == m_identity;
}

} // namespace platform
