// The run lock on Windows: held against every other run until the holder ends however it ends;
// what another user could leave in its way (the named object of the earlier lock, a handle
// opened for reading) does not stop a run. The other process is test-platform-child.
#include "run_lock.h"

#include "test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

using platform::RunLock;

namespace {

const QString kChild = QStringLiteral(MAJKRV_PLATFORM_CHILD);

std::wstring native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

// test-platform-child holding the run lock of a folder, stopped by its process id.
class Holder {
public:
    Holder(const QString& out, const QString& folder) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MAJKRV_CHILD_OUT"), QDir::toNativeSeparators(out));
        env.insert(QStringLiteral("MAJKRV_CHILD_RUNLOCK"), QDir::toNativeSeparators(folder));
        m_process.setProcessEnvironment(env);
        m_process.start(kChild, {});
        m_process.waitForStarted();
    }
    ~Holder() { kill(); }
    void kill() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill(); // TerminateProcess: nothing of the child's own runs after it
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

QByteArray told(const QString& out) {
    if (!waitUntil([&] { return QFileInfo(out).size() > 0; }, 20000))
        return {};
    QThread::msleep(50);
    return readFileBytes(out);
}

// The volume and file number of a folder, as the earlier lock named its object.
std::wstring oldObjectName(const QString& folder) {
    const HANDLE h = CreateFileW(native(folder).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return L"Global\\MajKRV-verrou-" + (QString::number(quint32(info.dwVolumeSerialNumber), 16) +
                                        u'-' + QString::number(quint32(info.nFileIndexHigh), 16) +
                                        u'-' + QString::number(quint32(info.nFileIndexLow), 16))
                                           .toStdWString();
}

TEST(WindowsRunLocks, HeldUntilTheHolderEndsHoweverItEnds) {
    QTemporaryDir dir, work;
    const QString out = work.filePath("out.txt");
    {
        Holder other(out, dir.path());
        ASSERT_EQ(told(out), "held");
        RunLock::Result why = RunLock::Result::Held;
        EXPECT_EQ(RunLock::tryLock(dir.path(), &why), nullptr);
        EXPECT_EQ(why, RunLock::Result::Busy);
        other.kill();
    }
    RunLock::Result why = RunLock::Result::Busy;
    const auto lock = RunLock::tryLock(dir.path(), &why);
    ASSERT_NE(lock, nullptr) << "the killed process's lock is gone";
    EXPECT_EQ(why, RunLock::Result::Held);
    EXPECT_FALSE(lock->isPerUser());
    EXPECT_TRUE(lock->isOn(dir.path() + "/."));
    EXPECT_FALSE(lock->isOn(work.path()));
    EXPECT_EQ(RunLock::tryLock(dir.path()), nullptr) << "a second lock of this process";
    QFile::remove(out);
    Holder second(out, dir.path() + "/.");
    EXPECT_EQ(told(out), "busy");
    EXPECT_TRUE(GetFileAttributesW(native(dir.filePath(RunLock::fileName())).c_str()) &
                FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(RunLock::tryLock(dir.filePath("absent"), &why), nullptr);
    EXPECT_EQ(why, RunLock::Result::Failed);
}

// What another user may leave in the way: the named object of the earlier lock (in the
// namespace every session shares), a handle of the lock file opened for reading as ordinary
// readers open files. A run takes its lock all the same.
TEST(WindowsRunLocks, NoSquatterBlocksARun) {
    QTemporaryDir dir;
    const HANDLE object = CreateEventW(nullptr, TRUE, FALSE, oldObjectName(dir.path()).c_str());
    ASSERT_NE(object, nullptr);
    ASSERT_NE(RunLock::tryLock(dir.path()), nullptr); // the lock file, as an earlier run left it
    const HANDLE reader =
        CreateFileW(native(dir.filePath(RunLock::fileName())).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    RunLock::Result why = RunLock::Result::Busy;
    EXPECT_NE(RunLock::tryLock(dir.path(), &why), nullptr);
    EXPECT_EQ(why, RunLock::Result::Held);
    CloseHandle(reader);
    CloseHandle(object);
}

// A folder under the lock file's name is no lock file.
TEST(WindowsRunLocks, AFolderUnderTheLockFilesNameIsRefused) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath(RunLock::fileName())));
    RunLock::Result why = RunLock::Result::Held;
    EXPECT_EQ(RunLock::tryLock(dir.path(), &why), nullptr);
    EXPECT_EQ(why, RunLock::Result::Failed);
}

// The lock file is open to those the folder lets create a file, to no one else: a folder that
// lets everyone read it and this user write it gives a file of this user alone.
TEST(WindowsRunLocks, TheLockFileIsOpenToTheFoldersWritersAlone) {
    QTemporaryDir dir;
    PSECURITY_DESCRIPTOR wanted = nullptr;
    // Everyone: read and list; the creator's owner rights given below to this user.
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> user(size);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
    CloseHandle(token);
    PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    LPWSTR meText = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(me, &meText));
    const std::wstring sddl = L"D:P(A;;0x1200a9;;;WD)(A;;FA;;;" + std::wstring(meText) + L")";
    LocalFree(meText);
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &wanted, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL wantedDacl = nullptr;
    GetSecurityDescriptorDacl(wanted, &present, &wantedDacl, &defaulted);
    const DWORD set =
        SetNamedSecurityInfoW(const_cast<LPWSTR>(native(dir.path()).c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, wantedDacl, nullptr);
    LocalFree(wanted);
    ASSERT_EQ(set, DWORD(ERROR_SUCCESS));

    ASSERT_NE(RunLock::tryLock(dir.path()), nullptr);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(native(dir.filePath(RunLock::fileName())).c_str(),
                                    SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &descriptor),
              DWORD(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    ASSERT_TRUE(
        AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    bool mine = false, everyones = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&header)));
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        mine = mine || EqualSid(&ace->SidStart, me);
        everyones = everyones || EqualSid(&ace->SidStart, everyone);
    }
    FreeSid(everyone);
    LocalFree(descriptor);
    EXPECT_TRUE(mine);
    EXPECT_FALSE(everyones) << "those who may only read the folder may open the lock file";
}

} // namespace
