/*
 * Reads the public key's text; without a file named, it takes the program's own settings.
 */
#include "reglages_signature.h"

#include "ini.h"
#include "reglages.h"

namespace reglages {

QByteArray ClePublique() {
    return ClePublique(cheminFichier());
}

QByteArray ClePublique(const QString& fichier) {
    // Base64 is plain ASCII, which Latin-1 keeps unchanged.
    return platform::ini::readString(fichier, QStringLiteral("Authenticite"),
                                     QStringLiteral("ClePublique"))
        .trimmed()
        .toLatin1();
}

} // namespace reglages
