#include "pause.h"

#include "runlog.h"

#include <QByteArrayList>
#include <QtGlobal>

#include <windows.h>

#include <tlhelp32.h>

#include <vector>

namespace platform {

namespace {

// Every other thread of this process, suspended; resumed when this goes. Their list is made
// before the first is suspended: nothing is allocated while one of them may hold the heap's
// lock.
class OtherThreads {
public:
    OtherThreads() {
        std::vector<DWORD> ids;
        const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        if (snapshot == INVALID_HANDLE_VALUE)
            return;
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more;
             more = Thread32Next(snapshot, &entry))
            if (entry.th32OwnerProcessID == GetCurrentProcessId() &&
                entry.th32ThreadID != GetCurrentThreadId())
                ids.push_back(entry.th32ThreadID);
        CloseHandle(snapshot);
        m_threads.reserve(ids.size());
        for (const DWORD id : ids) {
            const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, id);
            if (!thread)
                continue;
            if (SuspendThread(thread) == DWORD(-1))
                CloseHandle(thread);
            else
                m_threads.push_back(thread);
        }
    }
    ~OtherThreads() {
        for (const HANDLE thread : m_threads) {
            ResumeThread(thread);
            CloseHandle(thread);
        }
    }
    OtherThreads(const OtherThreads&) = delete;
    OtherThreads& operator=(const OtherThreads&) = delete;

private:
    std::vector<HANDLE> m_threads;
};

} // namespace

void pauseAt(const char* point) {
    static const QByteArrayList points = qgetenv("MAJKRV_PAUSE_AT").split(',');
    if (!points.contains(QByteArray(point)))
        return;
    // The event a test sets to let the process go on, made before anything stops.
    const DWORD pid = GetCurrentProcessId();
    const std::wstring name = L"Local\\MajKRV-continuer-" + std::to_wstring(pid);
    const HANDLE continuer = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    // The whole process stops, as a stopped process would: the line that tells the test, then
    // the other threads, then this one, until the event is set or the process killed.
    runlog::write(QStringLiteral("pause"),
                  {{"point", QString::fromLatin1(point)}, {"pid", qint64(pid)}});
    OtherThreads stopped;
    if (continuer) {
        WaitForSingleObject(continuer, INFINITE);
        CloseHandle(continuer);
    } else {
        Sleep(INFINITE);
    }
}

} // namespace platform
