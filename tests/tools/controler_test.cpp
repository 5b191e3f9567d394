// majkrv-signer check: what an installed copy would do with a publication, each refusal with the
// reason the updater gives, from local files and through the program's transfer.
#include "outil.h"

#include "http_server.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

using namespace outil;

namespace {

// Both parts of a version count when two are compared: on the same date the leading number
// decides, so "3 du 01/06/2024" is newer than this one.
const QString kVersion = QStringLiteral("2 du 01/06/2024");

// The settings file, the page and the archive are the inputs of each check. They are public so
// that a case can damage or redirect them beforehand, and publication() puts them back.
class Controler : public Atelier {
public:
    QString copie = chemin(QStringLiteral("copie/MajKRV.ini")); // the installed copy's settings
    // Holds a local path at first; the HTTP test puts an address here, and the tool takes either.
    QString page = sortie + QStringLiteral("/version.txt");
    QString archive = sortie + QStringLiteral("/majkrv.zip");

    void SetUp() override {
        Atelier::SetUp();
        arbreHabituel();
        // A failed ASSERT leaves only the function it stands in, so the wrapper is needed to make
        // a failed publication stop the setup too.
        ASSERT_NO_FATAL_FAILURE(publication());
    }
    // A fresh publication, normal and DTE, and the installed copy's settings.
    void publication() {
        // The whole output goes, since the case before may have cut the archive, removed its
        // signature or rewritten the page.
        QDir(sortie).removeRecursively();
        // Set again because a case may have pointed both paths at the DTE folder.
        page = sortie + QStringLiteral("/version.txt");
        archive = sortie + QStringLiteral("/majkrv.zip");
        // The empty mode is the normal publication, at the top of the output folder; DTE gets a
        // folder of its own, with its own page and archive.
        const Resultat r =
            publier(kVersion, {QStringLiteral("--key"), cleSecrete, QStringLiteral("--mode"),
                               QString(), QStringLiteral("--mode"), QStringLiteral("DTE")});
        ASSERT_EQ(r.code, 0) << r.erreurs.toStdString();
        // Gives the installed copy the password and public key that match this publication, so
        // that an untouched case installs.
        copieAvec(kMotNormal, clePublique);
    }
    // The installed copy's MajKRV.ini: its normal password and its public key (none: empty).
    void copieAvec(const QByteArray& motNormal, const QByteArray& cle) {
        QByteArray texte = "[MotsDePasse]\r\nNormal=" + motNormal + "\r\nDTE=" + kMotDte + "\r\n";
        // Without a key the whole section is left out, which is how a copy that cannot verify
        // signatures looks.
        if (!cle.isEmpty())
            texte += "[Authenticite]\r\nClePublique=" + cle + "\r\n";
        ASSERT_TRUE(writeBytesFile(copie, texte));
    }
    // Further options go at the end. Without --installed there is no version to compare with, and
    // the check is that of a first installation.
    Resultat controler(const QStringList& plus = {}) {
        return lancer(
            QStringList{QStringLiteral("check"), page, archive, QStringLiteral("--ini"), copie} +
                plus,
            dossier.path());
    }
    // Signs the archive as it stands now, with the usual secret key, so that a deliberately
    // altered file gets past the signature and is judged on its contents.
    void resigner(const QString& version = kVersion) {
        const Resultat r =
            lancer({QStringLiteral("sign"), archive, version, cleSecrete}, dossier.path());
        ASSERT_EQ(r.code, 0) << r.erreurs.toStdString();
    }
};

struct Cas {
    const char* cas;
    // Runs after a fresh publication and before the check; it may change files or the fixture's
    // paths.
    std::function<void(Controler&)> preparer;
    QStringList options;
    // 0 when the update would be installed and 1 otherwise, which includes a copy that is already
    // up to date.
    int code;
    QString message; // in the output
};

// Uses expectations and not assertions, so that one failing row does not hide the results of those
// after it; the trace names the row.
void verifier(Controler& t, const Cas& k) {
    SCOPED_TRACE(k.cas);
    k.preparer(t);
    const Resultat r = t.controler(k.options);
    EXPECT_EQ(r.code, k.code) << r.sortie.toStdString() << r.erreurs.toStdString();
    // Both outputs are searched together, so a row need not say which of them carries its message.
    EXPECT_TRUE((r.sortie + r.erreurs).contains(k.message))
        << r.sortie.toStdString() << r.erreurs.toStdString();
}

const auto rien = [](Controler&) {};
// Stops after the space: a row adds the precise reason, so two causes of the same refusal cannot
// be mistaken for each other.
const QString kNonAuthentique = QStringLiteral("Refus : mise à jour non authentique. ");
const QString kDecompression = QStringLiteral("Refus : erreur de décompression : ");

// The rows start from a publication that would install, so the outcome comes from what the row
// changes or passes. The signature is judged before the archive is opened: rows about
// decompression therefore need a valid signature.
std::vector<Cas> lesCas() {
    const QString installe = QStringLiteral("--installed");
    return {
        {"an update, none installed",
         rien,
         {},
         0,
         QStringLiteral("Mise à jour authentique\nMise à jour : la version « 2 du 01/06/2024 » "
                        "s'installerait (")},
        {"an update over an older version",
         rien,
         {installe, QStringLiteral("1 du 01/03/2024")},
         0,
         QStringLiteral("s'installerait")},
        {"a USB key's mode",
         [](Controler& t) {
             // Page and archive have to move together, and the mode passed below selects the
             // matching password in the copy's settings.
             t.page = t.sortie + QStringLiteral("/DTE/version.txt");
             t.archive = t.sortie + QStringLiteral("/DTE/majkrv.zip");
         },
         {QStringLiteral("--mode"), QStringLiteral("DTE")},
         0,
         QStringLiteral("s'installerait")},
        {"unsigned, and no key",
         [](Controler& t) {
             // Both have to go. With a key in the settings, a missing signature is a refusal, as a
             // later row shows; without one, the update goes through with a warning.
             QFile::remove(t.archive + QStringLiteral(".sig"));
             t.copieAvec(kMotNormal, {});
         },
         {},
         0,
         QStringLiteral("Mise à jour non signée : son origine n'est pas vérifiée\nMise à jour : ")},
        {"up to date",
         rien,
         {installe, kVersion},
         1,
         QStringLiteral("Déjà à jour : la version installée est celle du site.")},
        {"the installed version is newer",
         rien,
         {installe, QStringLiteral("3 du 05/03/2025")},
         1,
         QStringLiteral("Refus : la version installée (3 du 05/03/2025) est plus récente")},
        {"a later release of the same day installed",
         rien,
         {installe, QStringLiteral("3 du 01/06/2024")},
         1,
         QStringLiteral("Refus : mise à jour refusée : la version proposée (2 du 01/06/2024) est "
                        "plus ancienne que la version installée (3 du 01/06/2024).")},
        {"no signature",
         [](Controler& t) { QFile::remove(t.archive + QStringLiteral(".sig")); },
         {},
         1,
         kNonAuthentique + QStringLiteral("Sa signature est absente du site de mise à jour.")},
        {"an illegible signature",
         [](Controler& t) {
             // The signature file exists but holds an error page, which must be reported otherwise
             // than a missing one.
             ASSERT_TRUE(writeBytesFile(t.archive + QStringLiteral(".sig"), "<html>404</html>"));
         },
         {},
         1,
         kNonAuthentique + QStringLiteral("Sa signature est illisible.")},
        {"another maker's key",
         [](Controler& t) {
             // Makes a second, valid pair of keys. The signature stays legible and whole; it just
             // does not belong to the key that the copy now holds.
             const Resultat r = lancer(
                 {QStringLiteral("keygen"), t.chemin(QStringLiteral("autre"))}, t.dossier.path());
             ASSERT_EQ(r.code, 0);
             // The blanks around the key in its file are removed before it is set into a line of
             // the settings.
             t.copieAvec(kMotNormal,
                         readFileBytes(t.chemin(QStringLiteral("autre/majkrv.pub"))).trimmed());
         },
         {},
         1,
         kNonAuthentique + QStringLiteral("Elle n'a pas été signée avec la clé de ce programme.")},
        {"an illegible key",
         [](Controler& t) { t.copieAvec(kMotNormal, "pas une clé"); },
         {},
         1,
         kNonAuthentique + QStringLiteral("La clé de vérification de MajKRV.ini est illisible.")},
        {"a page that announces another version",
         [](Controler& t) { ASSERT_TRUE(writeBytesFile(t.page, "3 du 02/06/2024")); },
         {},
         1,
         kNonAuthentique + QStringLiteral("Sa signature est celle de la version 2 du 01/06/2024, "
                                          "et non de la version 3 du 02/06/2024 que le site "
                                          "annonce.")},
        {"other bytes than those signed",
         [](Controler& t) {
             // One byte added after signing leaves the signature itself intact, so only the
             // comparison with the archive's contents can fail.
             QFile f(t.archive);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("x");
         },
         {},
         1,
         kNonAuthentique + QStringLiteral("Sa signature ne correspond pas au fichier téléchargé.")},
        {"another password",
         [](Controler& t) { t.copieAvec("autre", t.clePublique); },
         {},
         1,
         kDecompression + QStringLiteral("Le mot de passe du fichier zip est erroné.")},
        {"the normal archive for a USB key's mode",
         rien,
         {QStringLiteral("--mode"), QStringLiteral("DTE")},
         1,
         kDecompression + QStringLiteral("Le mot de passe du fichier zip est erroné.")},
        {"a mode without a password",
         rien,
         {QStringLiteral("--mode"), QStringLiteral("dte")},
         1,
         kDecompression + QStringLiteral("Le mot de passe du fichier zip est erroné.")},
        {"a damaged archive, signed as it is",
         [](Controler& t) {
             QFile f(t.archive);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             // A zip closes with a record of at least 22 bytes, so losing the last 30 takes away
             // what a reader needs to find the entries.
             ASSERT_TRUE(f.resize(f.size() - 30));
             // Closed first, so that the shortened file is what gets signed.
             f.close();
             // Without a new signature the check would stop at the altered bytes, as in the row on
             // other bytes, and never reach the decompression.
             t.resigner();
         },
         {},
         1,
         kDecompression + QStringLiteral("Le fichier zip est corrompu.")},
        {"an empty page",
         [](Controler& t) { ASSERT_TRUE(writeBytesFile(t.page, "\r\n")); },
         {},
         1,
         QStringLiteral("Refus : aucune version n'est publiée")},
        {"no page",
         [](Controler& t) { QFile::remove(t.page); },
         {},
         1,
         QStringLiteral("Refus : la page de version ne s'obtient pas : page ")},
        {"a page without a date",
         [](Controler& t) { ASSERT_TRUE(writeBytesFile(t.page, "Korvane 2")); },
         {installe, QStringLiteral("1 du 01/03/2024")},
         1,
         QStringLiteral("ne finit pas par une date")},
        {"a check that cannot go through",
         [](Controler& t) {
             // A page that holds this sentence instead of a version counts as a check that failed,
             // and the refusal repeats the sentence.
             ASSERT_TRUE(writeBytesFile(t.page, "En essayant de joindre le site"));
         },
         {},
         1,
         QStringLiteral("Refus : vérification impossible : En essayant de joindre")},
        {"no archive",
         [](Controler& t) { QFile::remove(t.archive); },
         {},
         1,
         QStringLiteral("majkrv-signer : archive ")},
        {"no settings file",
         [](Controler& t) { QFile::remove(t.copie); },
         {},
         1,
         QStringLiteral("introuvable : la clé et les mots de passe y sont lus")},
    };
}

TEST_F(Controler, EachOutcomeWithTheUpdatersReason) {
    for (const Cas& k : lesCas()) {
        // A publication that fails ends the loop, since the remaining rows would have nothing
        // sound to start from.
        ASSERT_NO_FATAL_FAILURE(publication()); // each case on a publication of its own
        verifier(*this, k);
    }
}

TEST_F(Controler, TheBytesDownloadedAreTheArchives) {
    const Resultat r = controler();
    ASSERT_EQ(r.code, 0) << r.sortie.toStdString() << r.erreurs.toStdString();
    // The expected count is the size of the file on disk, which works only while archive is a
    // local path.
    EXPECT_TRUE(
        r.sortie.contains(QStringLiteral("(%1 octets téléchargés)").arg(QFileInfo(archive).size())))
        << r.sortie.toStdString();
}

// Through the program's transfer: the page, the archive and its signature fetched as an
// installed copy fetches them.
TEST_F(Controler, OverHttpAsAnInstalledCopyFetchesThem) {
    testpeer::HttpServer serveur;
    // The files are registered while page and archive still hold local paths; both are replaced by
    // addresses further down.
    serveur.serveFile(QStringLiteral("/krv/maj/version.txt"), page, "text/plain");
    serveur.serveFile(QStringLiteral("/krv/maj/fichiers/majkrv.zip"), archive);
    serveur.serveFile(QStringLiteral("/krv/maj/fichiers/majkrv.zip.sig"),
                      archive + QStringLiteral(".sig"), "text/plain");
    // The same archive at a second address, with no signature registered beside it.
    serveur.serveFile(QStringLiteral("/autre/majkrv.zip"), archive);
    // Both spellings of the variable are cleared, so that a proxy set on the machine does not come
    // between the tool and the local server.
    const ScopedEnv sansProxy("http_proxy", std::nullopt);
    const ScopedEnv sansProxyMaj("HTTP_PROXY", std::nullopt);
    page = serveur.url(QStringLiteral("/krv/maj/version.txt"));
    archive = serveur.url(QStringLiteral("/krv/maj/fichiers/majkrv.zip"));
    const Resultat bonne = controler();
    EXPECT_EQ(bonne.code, 0) << bonne.sortie.toStdString() << bonne.erreurs.toStdString();
    // The signature is asked for at the archive's own address with .sig added.
    EXPECT_TRUE(serveur.requests().contains(QStringLiteral("/krv/maj/fichiers/majkrv.zip.sig")));

    // The archive elsewhere, without its signature beside it.
    archive = serveur.url(QStringLiteral("/autre/majkrv.zip"));
    // Over HTTP a missing signature is a download that failed, a different message from the one
    // for a signature file absent on disk.
    const Resultat sansSig = controler();
    EXPECT_EQ(sansSig.code, 1);
    EXPECT_TRUE(sansSig.sortie.contains(
        kNonAuthentique + QStringLiteral("Sa signature n'a pas pu être téléchargée : ")))
        << sansSig.sortie.toStdString();

    // The page is still served, so the refusal can come only from the archive.
    archive = serveur.url(QStringLiteral("/absente/majkrv.zip"));
    const Resultat absente = controler();
    EXPECT_EQ(absente.code, 1);
    EXPECT_TRUE(absente.sortie.contains(QStringLiteral("Refus : le téléchargement de l'archive "
                                                       "échoue : ")))
        << absente.sortie.toStdString();

    // The archive's address still leads nowhere, yet the page is what the refusal names: it is
    // fetched first, and its failure ends the check.
    page = serveur.url(QStringLiteral("/absente/version.txt"));
    const Resultat sansPage = controler();
    EXPECT_EQ(sansPage.code, 1);
    EXPECT_TRUE(sansPage.sortie.contains(QStringLiteral("Refus : la page de version ne s'obtient "
                                                        "pas : ")))
        << sansPage.sortie.toStdString();
}

} // namespace
