#include "process_watch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace platform {

namespace {

// The state letter and the start time (in clock ticks since boot) of /proc/N/stat; nullopt
// when the process is gone. The name in parentheses may hold blanks and parentheses itself.
std::optional<std::pair<char, uint64_t>> statOf(int64_t pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = file.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // After the name: state (field 3) ... starttime (field 22).
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 20 || fields[0].isEmpty())
        return std::nullopt;
    bool ok = false;
    const uint64_t started = fields[19].toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return std::pair{fields[0].at(0), started};
}

bool ended(char state) {
    return state == 'Z' || state == 'X' || state == 'x';
}

QString canonical(const QString& path) {
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

} // namespace

std::unique_ptr<WatchedProcess> WatchedProcess::watch(int64_t pid) {
    const auto stat = statOf(pid);
    if (pid <= 0 || !stat || ended(stat->first))
        return nullptr;
    return std::unique_ptr<WatchedProcess>(new WatchedProcess(pid, 0, stat->second));
}

WatchedProcess::WatchedProcess(int64_t pid, intptr_t handle, uint64_t started)
    : m_pid(pid), m_handle(handle), m_started(started) {}

WatchedProcess::~WatchedProcess() = default;

bool WatchedProcess::running() const {
    const auto stat = statOf(m_pid);
    return stat && stat->second == m_started && !ended(stat->first);
}

std::vector<int64_t> processesRunning(const QString& executableHost) {
    std::vector<int64_t> found;
    const QString wanted = canonical(executableHost);
    if (!QFileInfo(wanted).isFile())
        return found;
    const int64_t self = getpid();
    const uid_t user = getuid();
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int64_t pid = name.toLongLong(&number);
        if (!number || pid == self)
            continue;
        const QString folder = QStringLiteral("/proc/") + name;
        if (QFileInfo(folder).ownerId() != user)
            continue;
        bool runs = QFileInfo(folder + QStringLiteral("/exe")).symLinkTarget() == wanted;
        if (!runs) {
            // A script: the interpreter's first argument that is no option is its path.
            QFile cmdline(folder + QStringLiteral("/cmdline"));
            if (cmdline.open(QIODevice::ReadOnly)) {
                const QList<QByteArray> args = cmdline.readAll().split('\0');
                for (qsizetype i = 1; i < args.size() && !runs; ++i) {
                    if (args[i].startsWith('-'))
                        continue;
                    const QString arg = QFile::decodeName(args[i]);
                    runs = arg.startsWith(QLatin1Char('/')) && canonical(arg) == wanted;
                    break;
                }
            }
        }
        if (runs)
            found.push_back(pid);
    }
    return found;
}

} // namespace platform
