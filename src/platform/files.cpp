#include "files.h"

#include <QTemporaryFile>

namespace platform::files {

bool canCreateIn(const QString& folder) {
    QTemporaryFile probe(folder + QStringLiteral("/.majkrv-droits-XXXXXX"));
    return probe.open();
}

} // namespace platform::files
