/*
 * Forks a child that takes a folder's run lock, or squats what it can of it, then sleeps until
 * killed. The child reports one byte over a pipe and the constructor waits for it, so ready() and
 * perUser() are settled once it returns. Without the right to change owner and ids, the two nobody
 * modes leave ready() false.
 */
#include "run_lock_holder.h"

#include "run_lock.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

// In the child: what a user who cannot write the folder may do to it. 'p' when the run lock he
// got is his own, 'o' otherwise; 'x' when he could not even lock the folder itself.
char squat(const QString& folder, const QByteArray& dataHome) {
    // The group goes first: once setuid has given up root, setgid would be refused.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        return 'x';
    ::setenv("XDG_DATA_HOME", dataHome.constData(), 1);
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (dir < 0 || ::flock(dir, LOCK_EX | LOCK_NB) != 0)
        return 'x';
    const QByteArray file = QFile::encodeName(folder + u'/' + platform::RunLock::fileName());
    const int fd = ::open(file.constData(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) {
        ::flock(fd, LOCK_EX | LOCK_NB);
        // Zero start and length cover the whole file, and F_OFD_SETLK wants a zero l_pid.
        struct flock lock {};
        lock.l_type = F_RDLCK;
        ::fcntl(fd, F_OFD_SETLK, &lock);
    }
    auto* mine = platform::RunLock::tryLock(folder).release(); // kept until killed
    return mine && mine->isPerUser() ? 'p' : 'o';
}

} // namespace

RunLockHolder::RunLockHolder(const QString& folder, As as) {
    // nobody's data folder, his own, made before the fork.
    QByteArray dataHome;
    if (as != As::Run) {
        char name[] = "/tmp/majkrv-test-nobody-XXXXXX";
        if (!::mkdtemp(name) || ::chown(name, kNobody, kNobody) != 0)
            return;
        dataHome = name;
    }
    int pipe[2];
    if (::pipe(pipe) != 0)
        return;
    m_child = ::fork();
    if (m_child == 0) {
        ::close(pipe[0]);
        char answer = 'b';
        if (as == As::Squatter) {
            answer = squat(folder, dataHome);
        } else if (as == As::Run || (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 &&
                                     ::setenv("XDG_DATA_HOME", dataHome.constData(), 1) == 0)) {
            // release() keeps the destructor from running, so the lock lasts as long as the child.
            const platform::RunLock* lock = platform::RunLock::tryLock(folder).release();
            if (lock && !lock->isPerUser())
                answer = 'h';
        }
        (void)!::write(pipe[1], &answer, 1);
        for (;;)
            ::pause();
    }
    ::close(pipe[1]);
    // The parent's write end is closed by now, so a child that dies early gives end of file
    // instead of a read that waits forever.
    char answer = 0;
    if (m_child > 0 && ::read(pipe[0], &answer, 1) == 1) {
        m_ready = as == As::Squatter ? (answer == 'p' || answer == 'o') : answer == 'h';
        m_perUser = answer == 'p';
    }
    ::close(pipe[0]);
    if (!dataHome.isEmpty())
        QDir(QString::fromLocal8Bit(dataHome)).removeRecursively();
}

RunLockHolder::~RunLockHolder() {
    stop();
}

void RunLockHolder::stop() {
    // A pid of -1 passed to kill would signal every process it may reach; resetting m_child below
    // makes the destructor's second stop() harmless.
    if (m_child <= 0)
        return;
    ::kill(m_child, SIGKILL);
    ::waitpid(m_child, nullptr, 0);
    m_child = -1;
}
