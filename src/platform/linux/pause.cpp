#include "pause.h"

#include "runlog.h"

#include <QByteArrayList>
#include <QtGlobal>

#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace platform {

void pauseAt(const char* point) {
    static const QByteArrayList points = qgetenv("MAJKRV_PAUSE_AT").split(',');
    if (!points.contains(QByteArray(point)))
        return;
    runlog::write(QStringLiteral("pause"),
                  {{"point", QString::fromLatin1(point)}, {"pid", qint64(::getpid())}});
    // Sent to this thread: it stops before it returns, whichever thread it is, and the whole
    // process with it.
    ::pthread_kill(::pthread_self(), SIGSTOP);
}

} // namespace platform
