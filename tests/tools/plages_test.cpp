// majkrv-signer check against a real nginx, as an installed copy fetches a publication: the
// index and the signature, the central directory by one range, a range tied to the first by
// If-Range; and what it says when a proxy on the way strips the ranges, when the index is not
// published or is an earlier one, when the copy has no key for a signed publication.
#include "outil.h"

#include "proxy_sans_plages.h"
#include "serveur_nginx.h"
#include "test_env.h"

#include <QDir>
#include <QFile>

using namespace outil;
using testpeer::ServeurNginx;

namespace {

const QString kVersion = QStringLiteral("2 du 01/06/2024");
const QString kDossier = QStringLiteral("/krv/maj/fichiers/");

// One server serves the whole suite, while the folder, the keys and the publication are made anew
// for each test. Files published by one test stay on the server until the next SetUp() writes over
// them, and requests of earlier tests may still be in the log, so a test counts from the log's
// length at its start.
class PlagesNginx : public Atelier {
protected:
    static void SetUpTestSuite() {
        // nginx stays null here, which SetUp() takes as the sign to skip the test.
        if (!ServeurNginx::missing().isEmpty())
            return;
        nginx = std::make_unique<ServeurNginx>();
    }
    static void TearDownTestSuite() { nginx.reset(); }
    static inline std::unique_ptr<ServeurNginx> nginx;

    QString copie = chemin(QStringLiteral("copie/MajKRV.ini"));
    // The copy's requests go straight to the server, unless a test names a proxy.
    ScopedEnv sansProxy{"http_proxy", std::nullopt};
    ScopedEnv sansProxyMaj{"HTTP_PROXY", std::nullopt};
    // An exception list from the environment could exempt the server's address and let the proxy
    // test go round its proxy.
    ScopedEnv sansExceptions{"no_proxy", std::nullopt};
    ScopedEnv sansExceptionsMaj{"NO_PROXY", std::nullopt};

    void SetUp() override {
        if (!nginx)
            GTEST_SKIP() << ServeurNginx::missing().toStdString();
        // The base writes the settings and the keys, which the publication below needs.
        Atelier::SetUp();
        arbreHabituel();
        // Many files, so that the central directory is more than the archive's last bytes.
        for (int i = 0; i < 1500; ++i)
            fichier(QStringLiteral("Program Files/ORBA/Modèles/modèle %1.txt").arg(i),
                    "modèle " + QByteArray::number(i));
        // A failed ASSERT returns from the helper but not from its caller; the macro is what stops
        // the set-up here.
        ASSERT_NO_FATAL_FAILURE(publierSurLeServeur());
        copieAvec(true);
    }
    // The publication's four files on the server.
    void publierSurLeServeur() {
        // Starting from an empty folder, what goes to the server can come from this run alone.
        QDir(sortie).removeRecursively();
        const Resultat r = publier(kVersion, {QStringLiteral("--key"), cleSecrete});
        ASSERT_EQ(r.code, 0) << r.erreurs.toStdString();
        for (const QString& nom :
             {QStringLiteral("majkrv.zip"), QStringLiteral("majkrv.zip.sig"),
              QStringLiteral("majkrv.zip.index"), QStringLiteral("version.txt")})
            nginx->publish(kDossier + nom, readFileBytes(sortie + u'/' + nom));
    }
    void copieAvec(bool cle) {
        QByteArray texte = "[MotsDePasse]\r\nNormal=" + kMotNormal + "\r\n";
        // Without this section the copy has the archive's password but no public key to check the
        // signed publication with.
        if (cle)
            texte += "[Authenticite]\r\nClePublique=" + clePublique + "\r\n";
        ASSERT_TRUE(writeBytesFile(copie, texte));
    }
    Resultat controler() {
        // The settings are the copy's own, not those the publication was made with, so copieAvec()
        // decides what this check can verify.
        return lancer(
            {QStringLiteral("check"), nginx->url(kDossier + QStringLiteral("version.txt")),
             nginx->url(kDossier + QStringLiteral("majkrv.zip")), QStringLiteral("--ini"), copie},
            dossier.path());
    }
    // The requests for the archive since `depuis`.
    QList<ServeurNginx::Request> archive(qsizetype depuis) const {
        QList<ServeurNginx::Request> r;
        // The comparison is on the whole target, so requests for the .sig and .index files beside
        // the archive are left out.
        for (const ServeurNginx::Request& q : nginx->requests().mid(depuis))
            if (q.target == kDossier + QStringLiteral("majkrv.zip"))
                r << q;
        return r;
    }
};

TEST_F(PlagesNginx, ACopyWouldUpdateByRangesAsItFetchesThem) {
    const qsizetype avant = nginx->requests().size();
    const Resultat r = controler();
    EXPECT_EQ(r.code, 0) << r.sortie.toStdString() << r.erreurs.toStdString();
    EXPECT_TRUE(r.sortie.contains(QStringLiteral("Mise à jour authentique\n")));
    EXPECT_TRUE(r.sortie.endsWith(QStringLiteral("Mise à jour par plages : possible\n")))
        << r.sortie.toStdString();

    // mid() drops what earlier tests asked of the shared server.
    const QList<ServeurNginx::Request> demandes = nginx->requests(avant + 6).mid(avant);
    QStringList cibles;
    for (const auto& q : demandes)
        cibles << q.target;
    EXPECT_TRUE(cibles.contains(kDossier + QStringLiteral("majkrv.zip.index")));
    EXPECT_TRUE(cibles.contains(kDossier + QStringLiteral("majkrv.zip.sig")));
    qsizetype plages = 0, liees = 0;
    for (const auto& q : archive(avant)) {
        if (q.range.isEmpty())
            continue;
        ++plages;
        // 206 is a partial answer; a 200 would mean that the server sent the whole archive in
        // spite of the range.
        EXPECT_EQ(q.status, 206) << q.range.toStdString();
        // With If-Range the server honours the range if the file is still the one first seen, and
        // otherwise sends it whole, so pieces of two publications are not mixed.
        if (!q.ifRange.isEmpty())
            ++liees;
    }
    EXPECT_GE(plages, 3) << "the directory, then two ranges: " << cibles.join(u' ').toStdString();
    EXPECT_GE(liees, 1) << "a range tied to the first by If-Range";
}

TEST_F(PlagesNginx, AProxyThatStripsTheRangesIsSaidAndIsNoFailure) {
    testpeer::ProxySansPlages proxy;
    // This overrides the fixture's unset variable until the end of the test; declared after the
    // proxy, it is undone before the proxy goes away.
    const ScopedEnv parLeProxy("http_proxy", "http://" + proxy.address().toUtf8());
    const Resultat r = controler();
    EXPECT_EQ(r.code, 0) << r.sortie.toStdString() << r.erreurs.toStdString();
    EXPECT_TRUE(r.sortie.contains(QStringLiteral(
        "Mise à jour par plages : le serveur ne répond pas aux demandes de plages\n")))
        << r.sortie.toStdString();
    EXPECT_FALSE(proxy.rangesStripped().filter(QStringLiteral("bytes=")).isEmpty())
        << "the ranges went through the proxy";
}

// The three checks build on one another and must stay in order: an old index with a key, the same
// index without one, then no index with the key back.
TEST_F(PlagesNginx, AMissingOrEarlierIndexFailsWithAKeyAndIsAWarningWithout) {
    // The index of an earlier publication left on the server.
    const QByteArray ancien = readFileBytes(sortie + QStringLiteral("/majkrv.zip.index"));
    // The file goes from empty to 11 bytes, which makes another archive; the same version may be
    // published again.
    fichier(QStringLiteral("Program Files/ORBA/vide.ini"), "[Korvane]\r\n");
    ASSERT_NO_FATAL_FAILURE(publierSurLeServeur());
    nginx->publish(kDossier + QStringLiteral("majkrv.zip.index"), ancien);
    const Resultat perime = controler();
    EXPECT_EQ(perime.code, 1) << perime.sortie.toStdString();
    EXPECT_TRUE(
        perime.sortie.contains(QStringLiteral("Mise à jour par plages : l'index ne correspond pas "
                                              "à l'archive : il décrit une archive de ")))
        << perime.sortie.toStdString();
    EXPECT_TRUE(perime.sortie.contains(QStringLiteral("s'installerait")))
        << "the update still installs, whole";

    // The server is unchanged: the same mismatch that gave 1 with a key gives a warning and 0
    // without one.
    copieAvec(false);
    const Resultat sansCle = controler();
    EXPECT_EQ(sansCle.code, 0) << sansCle.sortie.toStdString();
    EXPECT_TRUE(sansCle.sortie.contains(
        QStringLiteral("Attention : l'index publié ne correspond pas à l'archive : ")))
        << sansCle.sortie.toStdString();
    EXPECT_TRUE(sansCle.sortie.contains(QStringLiteral("Attention : la publication est signée ")))
        << sansCle.sortie.toStdString();
    EXPECT_TRUE(sansCle.sortie.contains(QStringLiteral("Mise à jour par plages : possible\n")))
        << "a copy without a key reads the archive's end instead";

    // kDossier begins with a slash, so it follows the root as it is; the archive and its signature
    // stay in place.
    QFile::remove(nginx->root() + kDossier + QStringLiteral("majkrv.zip.index"));
    copieAvec(true);
    const Resultat absent = controler();
    EXPECT_EQ(absent.code, 1) << absent.sortie.toStdString();
    EXPECT_TRUE(absent.sortie.contains(
        QStringLiteral("Mise à jour par plages : l'index majkrv.zip.index n'est pas publié (")))
        << absent.sortie.toStdString();
}

} // namespace
