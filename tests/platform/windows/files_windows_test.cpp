// The file-system calls of the Windows side: replacing by rename, files held by others, dates,
// the one open file of a download, flushes, private files and folders.
#include "files.h"
#include "runtime_error.h"
#include "test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace files = platform::files;

namespace {

// The returned string is a temporary in the calls below: its c_str() is good only until the end of
// the full expression and must not be kept.
std::wstring native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

// A handle on the file shared only as given, for the life of the object.
struct Held {
    HANDLE h;
    // share is what others may still do while the handle is open. One object owns one handle: a
    // copy would close it a second time.
    Held(const QString& path, DWORD share)
        : h(CreateFileW(native(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~Held() {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

} // namespace

// The target exists beforehand, so the first call shows a replacement and not a plain move. It
// also takes a.txt away, which is why the same call then has to fail.
TEST(WindowsFiles, RenameReplacesAFileInOneStep) {
    QTemporaryDir dir;
    const QString a = dir.filePath("a.txt"), b = dir.filePath("b.txt");
    ASSERT_TRUE(writeBytesFile(a, "nouveau"));
    ASSERT_TRUE(writeBytesFile(b, "ancien"));
    EXPECT_TRUE(files::rename(a, b));
    EXPECT_EQ(readFileBytes(b), "nouveau");
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_FALSE(files::rename(a, b)) << "nothing to rename";
}

TEST(WindowsFiles, WhoHoldsAFileDecidesWhetherItCanBeReplaced) {
    QTemporaryDir dir;
    const QString f = dir.filePath("orba.exe");
    ASSERT_TRUE(writeBytesFile(f, "exe"));
    EXPECT_FALSE(files::inUse(f));
    EXPECT_FALSE(files::inUse(dir.filePath("absent.exe")));
    // Among these rows, a holder blocks replacement unless it shares reading, writing and deleting
    // together. Read with delete (1 | 4 = 5) still counts as in use; 1 | 2 | 4 = 7 does not.
    const struct {
        DWORD share;
        bool inUse;
    } cases[] = {
        {0, true},
        {FILE_SHARE_READ, true},
        {FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {FILE_SHARE_READ | FILE_SHARE_DELETE, true},
        {FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.share);
        // Closed at the end of each round. A handle left open with share 0 would make the next
        // round's CreateFileW fail with a sharing violation.
        const Held held(f, c.share);
        ASSERT_NE(held.h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(files::inUse(f), c.inUse);
    }
}

// The read-only attribute makes Windows refuse an open for writing data, so setModified has to
// succeed while asking for less than that.
TEST(WindowsFiles, DatesAreSetWithoutWriteAccess) {
    QTemporaryDir dir;
    const QString f = dir.filePath("orba.bak");
    ASSERT_TRUE(writeBytesFile(f, "sauvegarde"));
    ASSERT_TRUE(SetFileAttributesW(native(f).c_str(), FILE_ATTRIBUTE_READONLY));
    const QDateTime date(QDate(2006, 3, 4), QTime(5, 6, 7));
    EXPECT_TRUE(files::setModified(f, date));
    EXPECT_EQ(QFileInfo(f).lastModified(), date);
    EXPECT_FALSE(files::setModified(dir.filePath("absent"), date));
    // DeleteFile refuses a read-only file, so the attribute is cleared before the QTemporaryDir
    // removes its content.
    SetFileAttributesW(native(f).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The content is read again after the refused second call: a false result alone would not show
// that the first key was left whole. A missing parent folder is a failure too, and is not created
// on the way.
TEST(WindowsFiles, APrivateFileIsNewOrNothing) {
    QTemporaryDir dir;
    const QString f = dir.filePath("majkrv.key");
    EXPECT_TRUE(files::createPrivateFile(f, "secret\n"));
    EXPECT_EQ(readFileBytes(f), "secret\n");
    EXPECT_FALSE(files::createPrivateFile(f, "autre\n")) << "never over an existing file";
    EXPECT_EQ(readFileBytes(f), "secret\n");
    EXPECT_FALSE(files::createPrivateFile(dir.filePath("absent/majkrv.key"), "x"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("absent")));
}

TEST(WindowsFiles, KindsAndTheFlushOfAFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(writeBytesFile(dir.filePath("sous/f.txt"), "f"));
    EXPECT_EQ(files::kindOf(dir.filePath("sous")), files::Kind::Folder);
    EXPECT_EQ(files::kindOf(dir.filePath("sous/f.txt")), files::Kind::File);
    EXPECT_EQ(files::kindOf(dir.filePath("absent")), files::Kind::Missing);
    // A missing parent gives another Windows error (path not found) than a missing last name (file
    // not found); both have to come out as Missing.
    EXPECT_EQ(files::kindOf(dir.filePath("absent/x")), files::Kind::Missing);
    EXPECT_EQ(runtimeErrorOf([&] { files::syncFileSystem(dir.path()); }), 0);
    EXPECT_TRUE(files::canCreateIn(dir.path()));
    EXPECT_FALSE(files::canCreateIn(dir.filePath("absent")));
}

namespace {

// The allow entries of an object's DACL: who may do what.
struct Allowed {
    std::wstring sid;
    DWORD mask;
};

// Text form, such as S-1-5-18, so that SIDs compare with ==. The system allocates the string,
// hence the copy before LocalFree; empty when the conversion fails.
std::wstring sidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return {};
    std::wstring result(text);
    LocalFree(text);
    return result;
}

// nullopt means the DACL could not be read, an empty list that no allow entry was found. A null
// DACL, which Windows takes as full access for everyone, gives an empty list as well;
// expectOnlyMine still fails on it, since it wants to find the user's entry.
std::optional<std::vector<Allowed>> allowedOn(const QString& path, bool* isProtected = nullptr) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // dacl points inside descriptor and is not freed on its own; descriptor has to stay alive
    // until the entries and the control bits are read.
    if (GetNamedSecurityInfoW(native(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<Allowed> allowed;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (GetAce(dacl, i, &ace) &&
            static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* a = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            allowed.push_back({sidText(&a->SidStart), a->Mask});
        }
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    if (isProtected)
        *isProtected = control & SE_DACL_PROTECTED;
    LocalFree(descriptor);
    return allowed;
}

std::wstring mySid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    // Receives a TOKEN_USER followed by the SID it points to, so the SID must be turned into text
    // before the buffer goes. On 64-bit Windows that is at most 16 + 68 = 84 bytes.
    char buffer[256];
    DWORD size = 0;
    const bool known = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    return known ? sidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) : std::wstring();
}

// Gives everyone these rights on the file or folder, beside what its DACL already allows.
void grantEveryone(const QString& path, DWORD rights) {
    PACL old = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(native(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &old, nullptr, &descriptor),
              DWORD(ERROR_SUCCESS));
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = rights;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    wchar_t everyone[] = L"EVERYONE";
    access.Trustee.ptstrName = everyone;
    PACL updated = nullptr;
    // old still belongs to descriptor, while updated is a new list made of the old entries and the
    // added rights; that is why there are two LocalFree calls and none for old.
    ASSERT_EQ(SetEntriesInAclW(1, &access, old, &updated), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(native(path).c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, updated, nullptr),
              DWORD(ERROR_SUCCESS));
    LocalFree(updated);
    LocalFree(descriptor);
}

// Wine keeps no DACL of its own for a file: it shows one made from the Unix mode (the owner
// and the system, never protected), and a file made inside a folder gets the mode's rights,
// not the folder's inherited ones.
bool underWine() {
    // Wine's ntdll exports this function and Windows' own does not. ntdll.dll is loaded in every
    // Windows process, so the module handle is there to ask.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The user alone, with full access, and nothing inherited from the folder above.
void expectOnlyMine(const QString& path) {
    bool isProtected = false;
    const auto allowed = allowedOn(path, &isProtected);
    ASSERT_TRUE(allowed);
    const std::wstring system = L"S-1-5-18";
    bool mine = false;
    for (const auto& a : *allowed) {
        if (a.sid == mySid())
            mine = (a.mask & FILE_ALL_ACCESS) == DWORD(FILE_ALL_ACCESS);
        else
            EXPECT_TRUE(underWine() && a.sid == system)
                << "allowed to " << QString::fromStdWString(a.sid).toStdString();
    }
    EXPECT_TRUE(mine);
    if (!underWine()) {
        EXPECT_EQ(allowed->size(), 1u);
        EXPECT_TRUE(isProtected);
    }
}

} // namespace

// What the download is checked on is what is extracted: a path replaced or removed while the
// file is open (where the system lets it be) changes nothing of what is read.
TEST(WindowsReadFile, ReadsWhatWasOpenedWhateverHappensToThePath) {
    QTemporaryDir dir;
    const QString path = dir.filePath("majkrv.zip");
    ASSERT_TRUE(writeBytesFile(path, "vérifié"));
    const auto file = files::ReadFile::open(path);
    // Nine bytes for seven letters: each é takes two in UTF-8.
    ASSERT_EQ(file->size(), 9u);

    ASSERT_TRUE(writeBytesFile(dir.filePath("autre"), "remplacé, plus long"));
    files::rename(dir.filePath("autre"), path); // refused by Windows while it is open
    EXPECT_EQ(readAll(*file), "vérifié");
    QFile::remove(path);
    EXPECT_EQ(readAll(*file), "vérifié");

    char c = 0;
    EXPECT_EQ(file->readAt(1, &c, 1), 1);
    EXPECT_EQ(c, '\xC3');
    char four[4] = {};
    // One byte is left from offset 8 of 9, so a request for four is cut to 1; at 9 and beyond the
    // answer is 0.
    EXPECT_EQ(file->readAt(8, four, 4), 1) << "nothing past the size it had";
    EXPECT_EQ(file->readAt(9, &c, 1), 0);
    // Two to the 33rd has its low 32 bits all zero: an offset cut to 32 bits would read byte 0 and
    // return 1.
    EXPECT_EQ(file->readAt(uint64_t(1) << 33, &c, 1), 0);
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        readers.emplace_back([&, t] {
            char byte = 0;
            for (int i = 0; i < 500; ++i) {
                // In the same round the eight threads ask for different offsets: at i = 7, thread
                // 3 reads (3 + 7) % 9 = 1 and thread 4 reads 2. A file position shared between
                // threads would mix these up.
                const uint64_t at = uint64_t((t + i) % 9);
                if (file->readAt(at, &byte, 1) != 1 || byte != "vérifié"[at])
                    ++wrong;
            }
        });
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(wrong, 0) << "each thread reads at its own offset";
}

TEST(WindowsReadFile, RefusesWhatIsNoRegularFile) {
    QTemporaryDir dir;
    EXPECT_EQ(runtimeErrorOf([&] { files::ReadFile::open(dir.filePath("absent.zip")); }),
              platform::err::FileNotFound);
    EXPECT_EQ(runtimeErrorOf([&] { files::ReadFile::open(dir.filePath("absent/x.zip")); }),
              platform::err::FileNotFound);
    EXPECT_EQ(runtimeErrorOf([&] { files::ReadFile::open(dir.path()); }),
              platform::err::PathFileAccess);
    // CreateFile can open NUL, so a successful open is not enough to accept a path.
    EXPECT_EQ(runtimeErrorOf([&] { files::ReadFile::open(QStringLiteral("NUL")); }),
              platform::err::PathFileAccess)
        << "a device";
}

TEST(WindowsFiles, FoldersAreFlushedOrTheFailureRaised) {
    QTemporaryDir dir;
    ASSERT_TRUE(writeBytesFile(dir.filePath("f.txt"), "f"));
    EXPECT_EQ(runtimeErrorOf([&] { files::syncFolder(dir.path()); }), 0);
    EXPECT_EQ(runtimeErrorOf([&] { files::syncFileSystem(dir.filePath("f.txt")); }), 0);
    EXPECT_EQ(runtimeErrorOf([&] { files::syncFolder(dir.filePath("absent")); }),
              platform::err::PathFileAccess);
    // Files this user may not write hold nothing written here: a folder with one is flushed.
    ASSERT_TRUE(SetFileAttributesW(native(dir.filePath("f.txt")).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(runtimeErrorOf([&] { files::syncFileSystem(dir.path()); }), 0);
    SetFileAttributesW(native(dir.filePath("f.txt")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The same call succeeds before grantEveryone and gives nothing after it, so the added entry alone
// makes the difference; that is why this step comes last.
TEST(WindowsPrivateFiles, CreatedForTheUserAloneAndReadOnlyThen) {
    QTemporaryDir dir;
    const QString cle = dir.filePath("cle");
    ASSERT_TRUE(files::createPrivateFile(cle, "secret"));
    expectOnlyMine(cle);
    EXPECT_EQ(files::readPrivateFile(cle, 100), std::optional<QByteArray>("secret"));
    // The content is 6 bytes: a limit of 5 gives nothing at all, not the first 5 bytes.
    EXPECT_EQ(files::readPrivateFile(cle, 5), std::nullopt) << "larger than asked";
    EXPECT_EQ(files::readPrivateFile(dir.path(), 100), std::nullopt) << "a folder";
    EXPECT_EQ(files::readPrivateFile(dir.filePath("absent"), 100), std::nullopt);
    grantEveryone(cle, FILE_GENERIC_READ);
    EXPECT_EQ(files::readPrivateFile(cle, 100), std::nullopt) << "others may read it";
}

TEST(WindowsPrivateFiles, FoldersAreMadeOrCorrectedToTheUserAlone) {
    QTemporaryDir dir;
    // config does not exist either, so the missing parent has to be made on the way.
    const QString nouveau = dir.filePath("config/MajKRV");
    ASSERT_TRUE(files::makePrivateFolder(nouveau));
    expectOnlyMine(nouveau);
    // The folder now exists with an entry too many: the second makePrivateFolder has to take it
    // away again, not just find the folder there.
    grantEveryone(nouveau, FILE_ALL_ACCESS);
    ASSERT_TRUE(files::makePrivateFolder(nouveau));
    expectOnlyMine(nouveau);
    // What is made inside is the user's alone too.
    if (!underWine()) {
        ASSERT_TRUE(writeBytesFile(nouveau + "/dedans.txt", "x"));
        expectOnlyMine(nouveau + "/dedans.txt");
    }

    ASSERT_TRUE(writeBytesFile(dir.filePath("fichier"), "x"));
    EXPECT_FALSE(files::makePrivateFolder(dir.filePath("fichier")));
}
