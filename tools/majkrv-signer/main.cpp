// majkrv-signer: the maker's tool. Makes the key pair, signs an update archive with the version
// text the site publishes for it, checks a signature, publishes a tree of files as an update,
// and tells what an installed copy would do with a publication.
//
//   majkrv-signer keygen [DOSSIER]                    writes majkrv.pub and majkrv.key (0600)
//   majkrv-signer sign ARCHIVE VERSION [CLESECRETE]   writes ARCHIVE.sig (key: ./majkrv.key)
//   majkrv-signer verify ARCHIVE CLEPUBLIQUE [VERSION] checks ARCHIVE.sig; exit 0 when valid
//   majkrv-signer publish ARBRE VERSION SORTIE [--key CLESECRETE] [--mode MODE]... [--ini INI]
//   majkrv-signer check PAGE ARCHIVE [--installed VERSION] [--ini INI] [--mode MODE]
#include "commandes.h"
#include "commun.h"

#include "console.h"
#include "reglages.h"
#include "system.h"

#include <QCoreApplication>
#include <QMap>
#include <QString>
#include <QStringList>

#include <sodium.h>

using namespace signataire;

namespace {

int usage() {
    platform::console::ecrire(
        platform::console::Flux::Erreur,
        QStringLiteral(
            "Utilisation :\n"
            "  majkrv-signer keygen [DOSSIER]\n"
            "  majkrv-signer sign ARCHIVE VERSION [CLESECRETE]\n"
            "  majkrv-signer verify ARCHIVE CLEPUBLIQUE [VERSION]\n"
            "  majkrv-signer publish ARBRE VERSION SORTIE [--key CLESECRETE] [--mode MODE]... "
            "[--ini MAJKRV.INI]\n"
            "  majkrv-signer check PAGE ARCHIVE [--installed VERSION] [--ini MAJKRV.INI] "
            "[--mode MODE]\n"
            "VERSION est le texte exact de la page de version, par exemple "
            "\"2 du 01/06/2024\".\n"));
    return kUsage;
}

// Positional arguments and options "--name value"; nullopt for an option not in `permises`,
// one without its value, or one given twice that may not be.
struct Arguments {
    QStringList positions;
    QMap<QString, QStringList> options;
};

std::optional<Arguments> lireArguments(const QStringList& args, const QStringList& permises,
                                       const QStringList& repetables = {}) {
    Arguments lus;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (!a.startsWith(QLatin1String("--"))) {
            lus.positions << a;
            continue;
        }
        const QString nom = a.mid(2);
        if (!permises.contains(nom) || i + 1 == args.size() ||
            (lus.options.contains(nom) && !repetables.contains(nom)))
            return std::nullopt;
        lus.options[nom] << args[++i];
    }
    return lus;
}

std::optional<QString> option(const Arguments& a, const QString& nom) {
    if (!a.options.contains(nom))
        return std::nullopt;
    return a.options[nom].first();
}

int executer(QStringList args) {
    if (sodium_init() < 0) {
        erreur(QStringLiteral("libsodium ne peut pas démarrer"));
        return kEchec;
    }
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
    if (commande == QLatin1String("publish")) {
        const auto a = lireArguments(
            args, {QStringLiteral("key"), QStringLiteral("mode"), QStringLiteral("ini")},
            {QStringLiteral("mode")});
        if (!a || a->positions.size() != 3)
            return usage();
        return publish({a->positions[0], a->positions[1], a->positions[2],
                        option(*a, QStringLiteral("key")), a->options.value(QStringLiteral("mode")),
                        option(*a, QStringLiteral("ini")).value_or(reglages::cheminFichier())});
    }
    if (commande == QLatin1String("check")) {
        const auto a = lireArguments(
            args, {QStringLiteral("installed"), QStringLiteral("ini"), QStringLiteral("mode")});
        if (!a || a->positions.size() != 2)
            return usage();
        return check({a->positions[0], a->positions[1], option(*a, QStringLiteral("installed")),
                      option(*a, QStringLiteral("ini")).value_or(reglages::cheminFichier()),
                      option(*a, QStringLiteral("mode"))});
    }
    return usage();
}

} // namespace

int main(int argc, char** argv) {
    // The transfer of `check` pumps events like the updater's.
    QCoreApplication application(argc, argv);
    // The tool links the transfer's libraries: on Windows it ends as MajKRV does, without their
    // detach routines.
    return platform::endOfMain(executer(QCoreApplication::arguments().mid(1)));
}
