// A signed update of many files by ranges: its index, one line per entry, is far larger than a
// version page, and is read all the same.
#include "editeur.h"
#include "files.h"
#include "fixtures.h"
#include "index_archive.h"
#include "installation_fixture.h"
#include "progression.h"
#include "serveur_nginx.h"
#include "telecharger_maj.h"

#include <gtest/gtest.h>

using fixtures::readFile;
using testpeer::ServeurNginx;

namespace {

const QString kVersion = QStringLiteral("2 du 01/02/2006");
// Enough entries to push the index past twice the text limit asserted below; with orba.exe the
// archive holds 1200 + 1 = 1201.
constexpr int kFichiers = 1200;

class IndexLong : public Installation {
protected:
    // Runs before any fixture object is built, so nginx starts before Installation points TMPDIR
    // at a test's private folder.
    static void SetUpTestSuite() {
        if (ServeurNginx::missing().isEmpty())
            nginx = std::make_unique<ServeurNginx>();
    }
    static void TearDownTestSuite() { nginx.reset(); }
    static inline std::unique_ptr<ServeurNginx> nginx;
};

TEST_F(IndexLong, AnIndexOfManyEntriesIsFetchedWhole) {
    if (!nginx)
        GTEST_SKIP() << ServeurNginx::missing().toStdString();
    // Installed, then the same files with a new orba.exe.
    const QString apres = travail.filePath(QStringLiteral("apres"));
    QStringList membres;
    for (int i = 0; i < kFichiers; ++i) {
        const QString nom = QStringLiteral("Program Files/ORBA/Modèles/modèle %1.txt").arg(i);
        const QByteArray contenu = "modèle " + QByteArray::number(i);
        // Bytes and date are the same on both sides, so none of these 1200 files counts as
        // changed. A difference here would break the "1 fichier" expected in the journal.
        fixtures::writeFile(surC(nom), contenu, dateAncienne);
        fixtures::writeFile(apres + u'/' + nom, contenu, dateAncienne);
        membres << nom;
    }
    fixtures::writeFile(krv(), "ancien exe", dateAncienne, 0755);
    // The one real change: new bytes and a later date than the installed copy.
    fixtures::writeFile(apres + QStringLiteral("/Program Files/ORBA/orba.exe"), "nouvel exe",
                        dateNouvelle, 0755);
    membres << QStringLiteral("Program Files/ORBA/orba.exe");
    const QString zip = travail.filePath(QStringLiteral("maj.zip"));
    fixtures::zipWithPassword(apres, membres, zip, kMotNormal);

    Editeur editeur;
    // The public half of the key whose secret half signs the archive and the index below.
    writeCp1252File(programme.file(QStringLiteral("MajKRV.ini")),
                    QStringLiteral("[Authenticite]\nClePublique=") +
                        QString::fromLatin1(editeur.publique) + u'\n');
    const QByteArray octets = readFile(zip);
    // Indexed with the version and password the archive is published under, the same kVersion
    // being passed to TelechargerMAJ.
    const std::optional<IndexArchive> index =
        IndexerArchive(*platform::files::ReadFile::open(zip), kVersion, kMotNormal);
    ASSERT_TRUE(index);
    const QByteArray texte = EcrireIndex(*index, editeur.secrete);
    // Without this check, a smaller index would let the test pass without ever crossing the limit
    // for text pages.
    ASSERT_GT(texte.size(), 2 * platform::Transfer::Limits().maxTextBytes)
        << "an index larger than any version page";
    nginx->publish(QStringLiteral("long/majkrv.zip"), octets);
    nginx->publish(QStringLiteral("long/majkrv.zip.sig"), editeur.signer(octets, kVersion));
    nginx->publish(QStringLiteral("long/majkrv.zip.index"), texte);
    normal(nginx->url(QStringLiteral("/long/majkrv.zip")));
    // Set up beforehand, because the closing notice appears while TelechargerMAJ is still running.
    robot.click(0);

    TelechargerMAJ(*fenetre, run, inet, CheminKRV, kVersion, nullptr);

    ASSERT_EQ(robot.count(), 1) << robot.last().text.toStdString();
    EXPECT_EQ(robot.last().title, QStringLiteral("Mise à jour terminée"));
    EXPECT_EQ(readFile(krv()), "nouvel exe");
    const QStringList journal = lignes();
    // indexOf matches the whole line, so a fallback to the full archive, or a second changed file,
    // gives -1.
    const qsizetype partielle =
        journal.indexOf(QStringLiteral("Mise à jour partielle : 1 fichier"));
    ASSERT_GE(partielle, 0) << journal.join(u'|').toStdString();
    ASSERT_LT(partielle + 1, journal.size());
    // The total groups its thousands with a no-break space; only the start is compared, since the
    // size that follows varies.
    EXPECT_TRUE(journal[partielle + 1].startsWith(QStringLiteral("sur 1\u00A0201, soit ")))
        << journal.join(u'|').toStdString();
}

} // namespace
