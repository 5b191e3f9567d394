// majkrv-signer: the maker's tool. Makes the key pair, signs an update archive with the version
// text the site publishes for it, checks a signature, publishes a tree of files as an update,
// and tells what an installed copy would do with a publication. `majkrv-signer --help` lists
// the commands, `majkrv-signer COMMAND --help` gives one's arguments, options and an example.
#include "arguments.h"
#include "commandes.h"
#include "commun.h"

#include "console.h"
#include "reglages.h"
#include "system.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <sodium.h>

#include <functional>

using namespace signataire;

namespace {

const QString kIni = QStringLiteral("MAJKRV.INI");

// Shared by publish and check, which read different things from the same file; the caller supplies
// that part of the help text, and the default is described once here. That default must agree with
// the one iniDe applies.
Option optionIni(const QString& pourquoi) {
    return {QStringLiteral("ini"), kIni,
            pourquoi + QStringLiteral(" (par défaut le MajKRV.ini à côté de l'outil)")};
}

// The default shown is built from kKorvaneParDefaut, so the help follows the constant if it
// changes. Nothing is filled in here: without the option, the commands receive nullopt and choose
// the usual path themselves.
Option optionKorvane() {
    return {QStringLiteral("korvane"), QStringLiteral("CHEMIN"),
            QStringLiteral("l'exécutable de Korvane tel que CheminKRV des paramètres de "
                           "lancement le donne, pour le mode normal (par défaut ") +
                natif(kKorvaneParDefaut) + QStringLiteral(")")};
}

// Ties a command's description to the function that runs it, so that the help, the parsing and the
// dispatch all work from one table.
struct Entree {
    Commande commande;
    // Receives arguments already parsed against `commande` and returns the exit status of the
    // process.
    std::function<int(const Arguments&)> executer;
};

// Only a missing option leads to the default; a path that was given is passed on without being
// checked here. The default path is worked out in both cases, as value_or evaluates its argument
// first.
QString iniDe(const Arguments& a) {
    return a.option(QStringLiteral("ini")).value_or(reglages::cheminFichier());
}

// Each description gives, in order, the name, the required arguments, the optional ones, a
// summary, the full help, the options and the examples. The functions read a.positions by index,
// so a change to an argument list must be matched in the function beside it. Required arguments
// are read without a size check, which relies on lireArguments refusing a call that lacks one;
// optional ones go through value() with a default, or through a test of the count.
std::vector<Entree> commandes() {
    return {
        {{QStringLiteral("keygen"),
          {},
          {QStringLiteral("DOSSIER")},
          QStringLiteral("fait la paire de clés de l'éditeur (majkrv.pub, majkrv.key)"),
          QStringLiteral("Écrit majkrv.pub et majkrv.key (lisible par vous seul) dans DOSSIER, le "
                         "dossier courant par défaut, et affiche la ligne à mettre sous "
                         "[Authenticite] dans le MajKRV.ini que vous livrez. Une paire existante "
                         "n'est jamais remplacée. Gardez majkrv.key hors du serveur, et "
                         "sauvegardez-la."),
          {},
          {QStringLiteral("majkrv-signer keygen ~/cles-korvane")}},
         [](const Arguments& a) { return keygen(a.positions.value(0, QStringLiteral("."))); }},
        {{QStringLiteral("publish"),
          {QStringLiteral("ARBRE"), QStringLiteral("VERSION"), QStringLiteral("SORTIE")},
          {},
          QStringLiteral("publie un arbre de fichiers : majkrv.zip, .sig, .index et version.txt"),
          QStringLiteral("Publie les fichiers d'ARBRE, disposés depuis la racine du disque comme "
                         "l'archive les installe (Program Files/ORBA/... ; ORBA/... pour une clé "
                         "USB), en version VERSION (le texte exact de la page de version, par "
                         "exemple « 2 du 01/06/2024 ») dans le dossier SORTIE : l'archive "
                         "majkrv.zip de chaque mode, sa signature .sig et son index .index, et "
                         "version.txt, mis en place en dernier. Un arbre dont aucun fichier "
                         "n'irait dans le dossier de Korvane est refusé."),
          {{QStringLiteral("key"), QStringLiteral("CLESECRETE"),
            QStringLiteral("la clé secrète de keygen ; sans elle, ni .sig ni .index")},
           {QStringLiteral("mode"), QStringLiteral("MODE"),
            QStringLiteral("un mode de clé USB, DTE, Formateur ou ORBA, publié dans SORTIE/MODE "
                           "(\"\" pour le mode normal à côté)"),
            true},
           optionKorvane(),
           optionIni(QStringLiteral("les mots de passe des archives"))},
          {QStringLiteral("majkrv-signer publish arbre \"2 du 01/06/2024\" publication --key "
                          "~/cles-korvane/majkrv.key"),
           QStringLiteral("majkrv-signer publish arbre-cle \"2 du 01/06/2024\" publication --key "
                          "~/cles-korvane/majkrv.key --mode DTE --mode Formateur")}},
         [](const Arguments& a) {
             // Fills Publication by position, so the order must follow its fields. The tree,
             // version and output are all strings: two of them swapped would still compile. `mode`
             // is read as a list because it may be repeated; when absent it gives an empty list,
             // which means the normal mode alone.
             return publish({a.positions[0], a.positions[1], a.positions[2],
                             a.option(QStringLiteral("key")),
                             a.options.value(QStringLiteral("mode")),
                             a.option(QStringLiteral("korvane")), iniDe(a)});
         }},
        {{QStringLiteral("check"),
          {QStringLiteral("PAGE"), QStringLiteral("ARCHIVE")},
          {},
          QStringLiteral("dit ce qu'une copie installée ferait d'une publication"),
          QStringLiteral("Lit la page de version PAGE et l'archive ARCHIVE (des adresses http:// "
                         "ou https://, ou des fichiers) comme MajKRV les lit, avec sa signature et "
                         "son index, et dit ce qu'une copie installée en ferait : où iraient ses "
                         "fichiers, si la mise à jour par plages est possible, et si elle "
                         "s'installerait. Statut 0 seulement quand elle s'installerait."),
          {{QStringLiteral("installed"), QStringLiteral("VERSION"),
            QStringLiteral("la version installée (aucune par défaut)")},
           {QStringLiteral("mode"), QStringLiteral("MODE"),
            QStringLiteral("le ModeUtil d'une clé USB (le mode normal par défaut)")},
           optionKorvane(),
           optionIni(QStringLiteral("la clé publique et les mots de passe de la copie"))},
          {QStringLiteral("majkrv-signer check https://maj.korvane.fr/krv/maj/fichiers/version.txt "
                          "https://maj.korvane.fr/krv/maj/fichiers/majkrv.zip --installed \"1 du "
                          "01/03/2024\" --ini MajKRV.ini")}},
         [](const Arguments& a) {
             // Follows the order of Controle's fields, where the settings path comes fourth and
             // not last as in Publication. Here `mode` is a single optional value: a check
             // concerns one installed copy, while one publish may cover several modes.
             return check({a.positions[0], a.positions[1], a.option(QStringLiteral("installed")),
                           iniDe(a), a.option(QStringLiteral("mode")),
                           a.option(QStringLiteral("korvane"))});
         }},
        {{QStringLiteral("sign"),
          {QStringLiteral("ARCHIVE"), QStringLiteral("VERSION")},
          {QStringLiteral("CLESECRETE")},
          QStringLiteral("signe une archive faite autrement (ARCHIVE.sig)"),
          QStringLiteral("Écrit ARCHIVE.sig, la signature d'ARCHIVE publiée comme VERSION, avec la "
                         "clé secrète CLESECRETE (majkrv.key dans le dossier courant par défaut). "
                         "Signez le fichier même que vous envoyez au serveur, après chaque "
                         "changement."),
          {},
          {QStringLiteral("majkrv-signer sign majkrv.zip \"2 du 01/06/2024\" "
                          "~/cles-korvane/majkrv.key")}},
         [](const Arguments& a) {
             // The key is the third argument, at index 2. When it is absent, the bare name
             // majkrv.key is used, which resolves against the current folder and not the tool's
             // own.
             return sign(a.positions[0], a.positions[1],
                         a.positions.value(2, QLatin1String(kNomSecrete)));
         }},
        {{QStringLiteral("verify"),
          {QStringLiteral("ARCHIVE"), QStringLiteral("CLEPUBLIQUE")},
          {QStringLiteral("VERSION")},
          QStringLiteral("vérifie ARCHIVE.sig comme MajKRV la vérifie"),
          QStringLiteral("Vérifie ARCHIVE.sig et les octets d'ARCHIVE avec la clé publique "
                         "CLEPUBLIQUE (majkrv.pub) et, VERSION donnée, que c'est la version "
                         "signée. Statut 0 quand la signature est bonne."),
          {},
          {QStringLiteral("majkrv-signer verify majkrv.zip ~/cles-korvane/majkrv.pub \"2 du "
                          "01/06/2024\"")}},
         [](const Arguments& a) {
             // The count decides, not the text: two arguments give nullopt and leave the version
             // out of the check, while a third is passed on as it stands.
             return verify(a.positions[0], a.positions[1],
                           a.positions.size() == 3 ? std::optional<QString>(a.positions[2])
                                                   : std::nullopt);
         }},
    };
}

// Takes the arguments without the program name. Returns kUsage for a command line it can't act on,
// kEchec if libsodium fails to start, and otherwise the status of the command that ran, or kOk for
// help.
int executer(QStringList args) {
    // Has to precede any other use of libsodium. It returns 1 when the library was already
    // initialised, so only a negative result is a failure.
    if (sodium_init() < 0) {
        erreur(QStringLiteral("libsodium ne peut pas démarrer"));
        return kEchec;
    }
    // Kept in a local for the whole run, as the loops below hold references into it. `liste`
    // copies only the descriptions, which is what usageGeneral takes.
    const std::vector<Entree> entrees = commandes();
    std::vector<Commande> liste;
    for (const Entree& e : entrees)
        liste.push_back(e.commande);
    using platform::console::ecrire;
    using platform::console::Flux;
    // The same text as for --help, but on the error stream and with kUsage, so a script that
    // forgot the command sees a failure. This test also guards takeFirst, which needs a non-empty
    // list.
    if (args.isEmpty()) {
        ecrire(Flux::Erreur, usageGeneral(liste));
        return kUsage;
    }
    // Removing the name leaves lireArguments only what belongs to the command: "sign a.zip V"
    // becomes "a.zip V", and a.zip is then position 0.
    const QString nom = args.takeFirst();
    // Tested before the table, so a command named "help" could never be reached.
    if (nom == QLatin1String("--help") || nom == QLatin1String("-h") ||
        nom == QLatin1String("help")) {
        ecrire(Flux::Sortie, usageGeneral(liste));
        return kOk;
    }
    for (const Entree& e : entrees) {
        if (e.commande.nom != nom)
            continue;
        const std::optional<Arguments> a = lireArguments(e.commande, args);
        // A line that doesn't parse ends here as a usage error, and the command does not run.
        if (!a)
            return kUsage;
        // Must come before the command is run: `sign --help` carries no archive or version, and
        // the function would read positions that aren't there.
        if (a->aide) {
            ecrire(Flux::Sortie, usage(e.commande));
            return kOk;
        }
        return e.executer(*a);
    }
    // Reached only when no name in the table matched, since a match returns from inside the loop.
    // The leading dash only selects the wording: "--foo" is reported as an unknown option, "foo"
    // as an unknown command.
    erreur((nom.startsWith(QLatin1Char('-')) ? QStringLiteral("option inconnue : ")
                                             : QStringLiteral("commande inconnue : ")) +
           nom + QStringLiteral(" (majkrv-signer --help pour la liste des commandes)"));
    ecrire(Flux::Erreur, QStringLiteral("\n") + usageGeneral(liste));
    return kUsage;
}

} // namespace

// The application object must exist before arguments() is called, and it lives until the command
// has finished. mid(1) drops the program name, so executer finds the command first. The command's
// status goes through endOfMain, which gives the value main returns.
int main(int argc, char** argv) {
    // The transfer of `check` pumps events like the updater's.
    QCoreApplication application(argc, argv);
    // The tool links the transfer's libraries: on Windows it ends as MajKRV does, without their
    // detach routines.
    return platform::endOfMain(executer(QCoreApplication::arguments().mid(1)));
}
