// majkrv-signer's command line: the usages on the output with status 0, each command's options
// and an example, and what is wrong with a command line named, with status 2.
#include "outil.h"

#include <QDir>

using namespace outil;

namespace {

// Runs the tool with lists of arguments through lancer and compares the Resultat it gives back:
// exit code, output and error text. Both tests walk a table in a loop, and SCOPED_TRACE names the
// row in a failure, since the rows share their assertions. The two streams are checked together:
// help must leave the errors empty, a refused command line must leave the output empty. The runs
// get the process's current directory, where absent.ini and cle.pub must not exist for the last
// two refusals to hold.
QString dossierCourant() {
    return QDir::currentPath();
}

TEST(Commandes, EachUsageIsOnTheOutputWithItsOptionsAndAnExample) {
    const Resultat general = lancer({QStringLiteral("--help")}, dossierCourant());
    EXPECT_EQ(general.code, 0);
    EXPECT_EQ(general.erreurs, QString());
    EXPECT_TRUE(general.sortie.startsWith(
        QStringLiteral("Utilisation : majkrv-signer COMMANDE [ARGUMENTS] [OPTIONS]\n")));
    // The texts here are matched literally, so a change of wording in the tool's help must be made
    // here too. A command with an empty options list has no option checked: one added to its help
    // would pass unnoticed until it is listed here.
    const struct {
        const char* commande;
        const char* synopsis;
        QStringList options;
    } commandes[] = {
        {"keygen", "majkrv-signer keygen [DOSSIER]", {}},
        {"publish",
         "majkrv-signer publish ARBRE VERSION SORTIE [OPTIONS]",
         {"--key CLESECRETE", "--mode MODE", "--korvane CHEMIN", "--ini MAJKRV.INI"}},
        {"check",
         "majkrv-signer check PAGE ARCHIVE [OPTIONS]",
         {"--installed VERSION", "--mode MODE", "--korvane CHEMIN", "--ini MAJKRV.INI"}},
        {"sign", "majkrv-signer sign ARCHIVE VERSION [CLESECRETE]", {}},
        {"verify", "majkrv-signer verify ARCHIVE CLEPUBLIQUE [VERSION]", {}},
    };
    for (const auto& c : commandes) {
        SCOPED_TRACE(c.commande);
        const QString nom = QString::fromUtf8(c.commande);
        // The line break, the two spaces and the space after the name tie the match to the start
        // of a line in the list of commands. Without them "sign" would already be found inside
        // "majkrv-signer".
        EXPECT_TRUE(general.sortie.contains(QStringLiteral("\n  ") + nom + u' '))
            << general.sortie.toStdString();
        for (const QString& aide : {QStringLiteral("--help"), QStringLiteral("-h")}) {
            const Resultat r = lancer({nom, aide}, dossierCourant());
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(r.erreurs, QString());
            // The final line break closes the synopsis: an argument added after "[DOSSIER]", for
            // instance, makes the comparison fail.
            EXPECT_TRUE(r.sortie.startsWith(QStringLiteral("Utilisation : ") +
                                            QString::fromUtf8(c.synopsis) + u'\n'))
                << r.sortie.toStdString();
            // "Exemple" is left open at its end, so a plural heading passes as well.
            EXPECT_TRUE(r.sortie.contains(QStringLiteral("\nExemple")) &&
                        r.sortie.contains(QStringLiteral("\n  majkrv-signer ") + nom + u' '))
                << r.sortie.toStdString();
            for (const QString& o : c.options)
                EXPECT_TRUE(r.sortie.contains(QStringLiteral("\n  ") + o + u' '))
                    << o.toStdString() << "\n"
                    << r.sortie.toStdString();
            // Help must fit a terminal of 80 columns, hence 79 characters at most. The example
            // command lines are exempt, as breaking them would stop them from being copied whole.
            for (const QString& ligne : r.sortie.split(u'\n')) {
                if (!ligne.startsWith(QStringLiteral("  majkrv-signer "))) {
                    EXPECT_LE(ligne.size(), 79) << ligne.toStdString();
                }
            }
        }
    }
}

TEST(Commandes, WhatIsWrongWithACommandLineIsNamed) {
    const struct {
        const char* cas;
        QStringList arguments;
        // A fragment of the errors. Where it ends with a line break, nothing may follow on that
        // line: "ARCHIVE CLEPUBLIQUE\n" proves that the optional VERSION is not reported missing,
        // and "--clef\n" that the "=k" is dropped from the option's name.
        QString message;
        int code = 2;
    } cas[] = {
        {"no command", {}, QStringLiteral("Utilisation : majkrv-signer COMMANDE")},
        {"an unknown command",
         {QStringLiteral("publier")},
         QStringLiteral("majkrv-signer : commande inconnue : publier (majkrv-signer --help")},
        {"an unknown option",
         {QStringLiteral("check"), QStringLiteral("p"), QStringLiteral("a"),
          QStringLiteral("--instaled"), QStringLiteral("1 du 01/01/2024")},
         QStringLiteral("majkrv-signer : option inconnue : --instaled\nUtilisation : majkrv-signer "
                        "check PAGE ARCHIVE [OPTIONS] (majkrv-signer check --help pour l'aide)")},
        {"an unknown option with its value",
         {QStringLiteral("publish"), QStringLiteral("--clef=k")},
         QStringLiteral("option inconnue : --clef\n")},
        {"a short option",
         {QStringLiteral("sign"), QStringLiteral("-k")},
         QStringLiteral("option inconnue : -k\n")},
        {"an option without its value",
         {QStringLiteral("publish"), QStringLiteral("a"), QStringLiteral("v"), QStringLiteral("s"),
          QStringLiteral("--key")},
         QStringLiteral("l'option --key demande une valeur (CLESECRETE)")},
        {"an option given twice",
         {QStringLiteral("check"), QStringLiteral("p"), QStringLiteral("a"),
          QStringLiteral("--ini"), QStringLiteral("x"), QStringLiteral("--ini"),
          QStringLiteral("y")},
         QStringLiteral("l'option --ini est donnée deux fois")},
        {"an argument missing",
         {QStringLiteral("publish"), QStringLiteral("arbre"), QStringLiteral("2 du 01/06/2024")},
         QStringLiteral("argument manquant : SORTIE\n")},
        {"arguments missing",
         {QStringLiteral("verify")},
         QStringLiteral("arguments manquants : ARCHIVE CLEPUBLIQUE\n")},
        {"an argument too many",
         {QStringLiteral("keygen"), QStringLiteral("a"), QStringLiteral("b")},
         QStringLiteral("argument en trop : b\n")},
        {"an option's value after an equals sign",
         {QStringLiteral("check"), QStringLiteral("p"), QStringLiteral("a"),
          QStringLiteral("--ini=absent.ini")},
         QStringLiteral("réglages absent.ini introuvable"),
         1},
        {"arguments after --",
         {QStringLiteral("verify"), QStringLiteral("--"), QStringLiteral("--archive.zip"),
          QStringLiteral("cle.pub")},
         QStringLiteral("clé publique cle.pub introuvable"),
         1},
    };
    for (const auto& k : cas) {
        SCOPED_TRACE(k.cas);
        // A row that sets its code to 1 has a well-formed command line and fails later, on a file
        // that is not found. That is how "--ini=absent.ini" is shown to be split at the equals
        // sign, and "--archive.zip" after "--" to be taken as an argument.
        const Resultat r = lancer(k.arguments, dossierCourant());
        EXPECT_EQ(r.code, k.code);
        EXPECT_EQ(r.sortie, QString());
        EXPECT_TRUE(r.erreurs.contains(k.message)) << r.erreurs.toStdString();
    }
}

} // namespace
