// majkrv-signer: makes the maker's key pair, signs an update archive with the version text the
// site publishes for it, checks a signature.
//
//   majkrv-signer keygen [DOSSIER]                    writes majkrv.pub and majkrv.key (0600)
//   majkrv-signer sign ARCHIVE VERSION [CLESECRETE]   writes ARCHIVE.sig (key: ./majkrv.key)
//   majkrv-signer verify ARCHIVE CLEPUBLIQUE [VERSION] checks ARCHIVE.sig; exit 0 when valid
#include "commandes.h"
#include "commun.h"

#include "console.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <sodium.h>

using namespace signataire;

namespace {

int usage() {
    platform::console::ecrire(
        platform::console::Flux::Erreur,
        QStringLiteral("Utilisation :\n"
                       "  majkrv-signer keygen [DOSSIER]\n"
                       "  majkrv-signer sign ARCHIVE VERSION [CLESECRETE]\n"
                       "  majkrv-signer verify ARCHIVE CLEPUBLIQUE [VERSION]\n"
                       "VERSION est le texte exact de la page de version, par exemple "
                       "\"2 du 01/06/2024\".\n"));
    return kUsage;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (sodium_init() < 0) {
        erreur(QStringLiteral("libsodium ne peut pas démarrer"));
        return kEchec;
    }
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString commande = args.takeFirst();
    const qsizetype n = args.size();
    if (commande == QLatin1String("keygen") && n <= 1)
        return keygen(n == 1 ? args[0] : QStringLiteral("."));
    if (commande == QLatin1String("sign") && (n == 2 || n == 3))
        return sign(args[0], args[1], n == 3 ? args[2] : QLatin1String(kNomSecrete));
    if (commande == QLatin1String("verify") && (n == 2 || n == 3))
        return verify(args[0], args[1], n == 3 ? std::optional<QString>(args[2]) : std::nullopt);
    return usage();
}
