#include "system.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <cstdlib>

#include <ifaddrs.h>
#include <malloc.h>
#include <net/if.h>

namespace platform::real {

namespace {

bool isWindowsExecutable(const QString& hostPath) {
    QFile file(hostPath);
    return file.open(QIODevice::ReadOnly) && file.read(2) == "MZ";
}

// Interfaces that carry a route other than the per-link IPv6 ones every interface gets.
QSet<QString> routedInterfaces() {
    QSet<QString> names;
    QFile v4(QStringLiteral("/proc/net/route"));
    if (v4.open(QIODevice::ReadOnly)) {
        v4.readLine(); // header
        while (!v4.atEnd()) {
            const QList<QByteArray> cols = v4.readLine().simplified().split(' ');
            if (!cols.isEmpty() && !cols.front().isEmpty())
                names.insert(QString::fromLocal8Bit(cols.front()));
        }
    }
    QFile v6(QStringLiteral("/proc/net/ipv6_route"));
    if (v6.open(QIODevice::ReadOnly)) {
        while (!v6.atEnd()) {
            const QList<QByteArray> cols = v6.readLine().simplified().split(' ');
            if (cols.size() < 10 || cols.front().startsWith("fe80") ||
                cols.front().startsWith("ff"))
                continue;
            names.insert(QString::fromLocal8Bit(cols.back()));
        }
    }
    return names;
}

} // namespace

bool startProgram(const QString& hostPath, WindowStyle) {
    // The window style has no counterpart for a program started on X11.
    if (isWindowsExecutable(hostPath)) {
        const QString wine = QStandardPaths::findExecutable(QStringLiteral("wine"));
        return !wine.isEmpty() && QProcess::startDetached(wine, {hostPath});
    }
    const QFileInfo info(hostPath);
    return info.isFile() && info.isExecutable() &&
           QProcess::startDetached(info.absoluteFilePath(), {});
}

QString programFolder() {
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

void endProcess() {
    std::_Exit(0);
}

bool connected() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    const QSet<QString> routed = routedInterfaces();
    bool found = false;
    for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
        const unsigned flags = a->ifa_flags;
        if (!a->ifa_addr || (flags & IFF_LOOPBACK) || !(flags & IFF_UP) || !(flags & IFF_RUNNING))
            continue;
        const int family = a->ifa_addr->sa_family;
        if ((family == AF_INET || family == AF_INET6) &&
            routed.contains(QString::fromLocal8Bit(a->ifa_name)))
            found = true;
    }
    freeifaddrs(list);
    return found;
}

} // namespace platform::real

namespace platform {

int endOfMain(int status) {
    return status;
}

void beforeApplication() {
    // Without TZ, glibc reads /etc/localtime again at every date conversion, under a lock that
    // the extraction's workers would queue on (libzip converts a date for each entry).
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
    // Blocks of 4 MiB and more (the listing, the plan, the catalogue of an update of many files)
    // are mapped on their own and given back whole when freed. glibc otherwise raises its
    // threshold past the first such block freed, and the next ones stay in its heaps, holding
    // room there after them. Smaller blocks (a transfer's pieces, the workers' buffers) are
    // reused at each step as before.
    ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
}

QString commandLineText() {
    return QCoreApplication::arguments().mid(1).join(u' ');
}

} // namespace platform
