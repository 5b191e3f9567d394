#include "reglages_signature.h"

#include "ini.h"
#include "reglages.h"

namespace reglages {

QByteArray ClePublique() {
    return platform::ini::readString(cheminFichier(), QStringLiteral("Authenticite"),
                                     QStringLiteral("ClePublique"))
        .trimmed()
        .toLatin1();
}

} // namespace reglages
