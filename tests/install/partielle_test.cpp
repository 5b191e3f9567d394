// Whole updates by ranges from a real nginx, over HTTP and HTTPS, directly and through squid
// and tinyproxy; and those that give way to the whole download (a proxy that strips ranges, a
// damaged index, more than half the archive changed). Each installs exactly the new tree.
#include "editeur.h"
#include "files.h"
#include "fixtures.h"
#include "index_archive.h"
#include "installation_fixture.h"
#include "progression.h"
#include "proxy_sans_plages.h"
#include "proxy_squid.h"
#include "proxy_tinyproxy.h"
#include "serveur_nginx.h"
#include "telecharger_maj.h"

#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <memory>
#include <string>

using fixtures::randomBytes;
using fixtures::readFile;
using fixtures::snapshot;
using testpeer::ServeurNginx;

namespace {

const QString kVersion = QStringLiteral("2 du 01/02/2006");
constexpr int kFichiers = 30;
constexpr int kTaille = 40000;

enum class Chemin { Direct, Https, Squid, Tinyproxy, SansPlages };

struct Cas {
    const char* nom;
    Chemin chemin;
    bool cle;        // the maker's key set, the index published
    int changes;     // files of the installation changed by the update (one more is new)
    bool indexAbime; // the published index is not the one signed
    bool usb;
    bool partielle; // fetched by ranges, else the whole archive
    // The index signs another content for a changed file than the archive holds: announced by
    // ranges, refused at the extraction, then the whole archive.
    bool contenuFaux = false;
};

// What differs between two snapshots, path by path.
QStringList differences(const fixtures::Snapshot& a, const fixtures::Snapshot& b) {
    QStringList d;
    for (const auto& [chemin, etat] : a)
        if (!b.count(chemin) || b.at(chemin) != etat)
            d << QString::fromStdString(chemin + ": " + etat);
    for (const auto& [chemin, etat] : b)
        if (!a.count(chemin))
            d << QString::fromStdString(chemin + " absent");
    return d;
}

void PrintTo(const Cas& c, std::ostream* os) {
    *os << c.nom;
}

class Partielle : public Installation, public ::testing::WithParamInterface<Cas> {
protected:
    // A server that is installed but does not start fails the tests that need it (a skip is
    // only for one that is not installed).
    template <typename Serveur> static void demarrer(std::unique_ptr<Serveur>& serveur) {
        if (!Serveur::missing().isEmpty())
            return;
        try {
            serveur = std::make_unique<Serveur>();
        } catch (const std::exception& e) {
            echecsDemarrage += std::string(e.what()) + '\n';
        }
    }
    // Started once, before any test's private temporary folder is set.
    static void SetUpTestSuite() {
        demarrer(nginx);
        demarrer(squid);
        demarrer(tinyproxy);
    }
    static void TearDownTestSuite() {
        nginx.reset();
        squid.reset();
        tinyproxy.reset();
    }

    static inline std::unique_ptr<ServeurNginx> nginx;
    static inline std::unique_ptr<testpeer::ProxySquid> squid;
    static inline std::unique_ptr<testpeer::ProxyTinyproxy> tinyproxy;
    static inline std::string echecsDemarrage;
    Editeur editeur;

    QString dossier() const {
        return GetParam().usb ? QStringLiteral("ORBA/") : QStringLiteral("Program Files/ORBA/");
    }
    QString racine() const { return GetParam().usb ? cle : lecteur.root(); }
    QString nom(int i) const { return dossier() + QStringLiteral("f%1.dat").arg(i); }

    // The installation before, the new tree (the update's files with their dates) in `apres`.
    std::map<QString, QByteArray> installer(int changes, const QString& apres) {
        std::map<QString, QByteArray> nouveaux;
        const auto ecrire = [&](const QString& chemin, const QByteArray& avant,
                                const QByteArray& maintenant) {
            if (!avant.isNull())
                fixtures::writeFile(racine() + u'/' + chemin, avant, dateAncienne);
            fixtures::writeFile(apres + u'/' + chemin, maintenant,
                                avant == maintenant ? dateAncienne : dateNouvelle);
            nouveaux[chemin] = maintenant;
        };
        ecrire(dossier() + QStringLiteral("orba.exe"), "exe de Korvane", "exe de Korvane");
        for (int i = 0; i < kFichiers; ++i)
            ecrire(nom(i), randomBytes(kTaille, quint32(i)),
                   randomBytes(kTaille, quint32(i + (i < changes ? 1000 : 0))));
        ecrire(dossier() + QStringLiteral("neuf/g.dat"), QByteArray(), randomBytes(kTaille, 777));
        return nouveaux;
    }
};

TEST_P(Partielle, InstallsExactlyTheNewTree) {
    const Cas& c = GetParam();
    if (!nginx && !ServeurNginx::missing().isEmpty())
        GTEST_SKIP() << ServeurNginx::missing().toStdString();
    if (c.chemin == Chemin::Squid && !squid && !testpeer::ProxySquid::missing().isEmpty())
        GTEST_SKIP() << testpeer::ProxySquid::missing().toStdString();
    if (c.chemin == Chemin::Tinyproxy && !tinyproxy &&
        !testpeer::ProxyTinyproxy::missing().isEmpty())
        GTEST_SKIP() << testpeer::ProxyTinyproxy::missing().toStdString();
    ASSERT_TRUE(nginx) << echecsDemarrage;
    ASSERT_TRUE(c.chemin != Chemin::Squid || squid) << echecsDemarrage;
    ASSERT_TRUE(c.chemin != Chemin::Tinyproxy || tinyproxy) << echecsDemarrage;
    std::unique_ptr<testpeer::ProxySansPlages> sansPlages;
    if (c.chemin == Chemin::SansPlages)
        sansPlages = std::make_unique<testpeer::ProxySansPlages>();

    // The installation, and the update published on nginx with its signature and index.
    const QString mode = QStringLiteral("DTE");
    const QString chemin =
        QStringLiteral("/%1/majkrv.zip").arg(QString::fromUtf8(c.nom).replace(u' ', u'-'));
    const QString adresseMaj =
        c.chemin == Chemin::Https ? nginx->httpsUrl(chemin) : nginx->url(chemin);
    // The key's window is loaded first: it maps the key's drive.
    if (c.usb)
        usb(mode, adresseMaj);
    const QString apres = travail.filePath(QStringLiteral("apres"));
    QDir(apres).removeRecursively();
    std::map<QString, QByteArray> nouveaux = installer(c.changes, apres);
    const QByteArray motDePasse = c.usb ? kMotDTE : kMotNormal;
    const QString zip = travail.filePath(QStringLiteral("maj.zip"));
    QFile::remove(zip);
    QStringList membres;
    for (const auto& [n, contenu] : nouveaux)
        membres << n;
    fixtures::zipWithPassword(apres, membres, zip, motDePasse);
    const QByteArray octets = readFile(zip);
    nginx->publish(chemin.mid(1), octets);
    if (c.cle) {
        writeCp1252File(programme.file(QStringLiteral("MajKRV.ini")),
                        QStringLiteral("[Authenticite]\nClePublique=") +
                            QString::fromLatin1(editeur.publique) + u'\n');
        nginx->publish(chemin.mid(1) + QStringLiteral(".sig"), editeur.signer(octets, kVersion));
        std::optional<IndexArchive> index =
            IndexerArchive(*platform::files::ReadFile::open(zip), kVersion, motDePasse);
        ASSERT_TRUE(index);
        if (c.contenuFaux)
            for (EntreeIndex& e : index->entrees)
                if (e.nom.endsWith("/f0.dat"))
                    e.empreinte[0] = char(e.empreinte[0] ^ 1);
        QByteArray texte = EcrireIndex(*index, editeur.secrete);
        if (c.indexAbime)
            texte.replace("entree: ", "entree: 1");
        nginx->publish(chemin.mid(1) + QStringLiteral(".index"), texte);
    }

    if (!c.usb)
        normal(adresseMaj);
    inet.setTrustedCertificates(nginx->certificateAuthority());
    if (c.chemin == Chemin::Squid || c.chemin == Chemin::Tinyproxy || sansPlages) {
        inet.setAccessType(platform::Transfer::NamedProxy);
        inet.setProxy(c.chemin == Chemin::Squid       ? squid->address()
                      : c.chemin == Chemin::Tinyproxy ? tinyproxy->address()
                                                      : sansPlages->address());
    }
    const qsizetype avant = nginx->requests().size();
    robot.click(0);

    TelechargerMAJ(*fenetre, run, inet, CheminKRV, kVersion, nullptr);

    ASSERT_EQ(robot.count(), 1) << robot.last().text.toStdString();
    EXPECT_EQ(robot.last().title, QStringLiteral("Mise à jour terminée"));
    EXPECT_EQ(run.EchecMaj, 0);
    // Every file's bytes, date and mode: those of the new tree, the others untouched.
    fixtures::Snapshot obtenu = snapshot(racine() + u'/' + dossier().chopped(1));
    for (const char* autre : {"orba.bak", "VersionCl\xC3\xA9.txt", ".majkrv.verrou"})
        obtenu.erase(autre);
    EXPECT_EQ(differences(obtenu, snapshot(apres + u'/' + dossier().chopped(1))), QStringList{});
    EXPECT_TRUE(restesTemporaires().isEmpty()) << restesTemporaires().join(u' ').toStdString();

    const QStringList journal = lignes();
    const qsizetype ligne =
        journal.indexOf(QStringLiteral("Téléchargement de la mise à jour en cours..."));
    ASSERT_GE(ligne, 0);
    const bool annoncee =
        journal.value(ligne + 1).startsWith(QStringLiteral("Mise à jour partielle : "));
    EXPECT_EQ(annoncee, c.partielle || c.contenuFaux) << journal.join(u'|').toStdString();
    EXPECT_EQ(journal.contains(QStringLiteral("Mise à jour partielle abandonnée :")),
              c.contenuFaux);
    // Nothing is backed up before every content is checked: by ranges, as each file is staged.
    if (c.contenuFaux && !c.usb) {
        const qsizetype abandon =
            journal.indexOf(QStringLiteral("Mise à jour partielle abandonnée :"));
        EXPECT_EQ(journal.count(QStringLiteral("Sauvegarde de l'ancienne version")), 1)
            << journal.join(u'|').toStdString();
        EXPECT_GT(journal.indexOf(QStringLiteral("Sauvegarde de l'ancienne version")), abandon)
            << "backed up before the content that was refused: "
            << journal.join(u'|').toStdString();
    }
    if (c.partielle) {
        EXPECT_EQ(journal.value(ligne + 1),
                  QStringLiteral("Mise à jour partielle : %1 fichiers").arg(c.changes + 1));
        EXPECT_TRUE(
            journal.value(ligne + 2).startsWith(QStringLiteral("sur %1, soit ").arg(kFichiers + 2)))
            << journal.value(ligne + 2).toStdString();
        EXPECT_EQ(journal.value(ligne + 3),
                  QStringLiteral("Selon la taille de la mise à jour et la vitesse"));
        EXPECT_EQ(journal.contains(QStringLiteral("Mise à jour authentique")), c.cle);
        EXPECT_EQ(journal.contains(QStringLiteral("son origine n'est pas vérifiée")), !c.cle);
    }
    // What nginx sent of the archive: ranges only, little more than the changed entries; or
    // the whole of it once.
    qint64 envoyes = 0;
    int entieres = 0;
    for (const ServeurNginx::Request& r : nginx->requests().mid(avant))
        if (r.target == chemin) {
            envoyes += r.bodyBytes;
            entieres += r.status == 200 && r.bodyBytes == octets.size() ? 1 : 0;
        }
    if (c.partielle) {
        EXPECT_EQ(entieres, 0);
        EXPECT_LE(envoyes, qint64((c.changes + 1) * kTaille * 1.1) + 65536 + 4096);
        // The download line that stays counts the bytes fetched, not the archive's.
        if (c.chemin == Chemin::Direct || c.chemin == Chemin::Https) {
            const QString attendue = TexteTelechargement(envoyes, envoyes, 0);
            EXPECT_FALSE(
                journal
                    .filter(QRegularExpression(u'^' + QRegularExpression::escape(attendue) +
                                               QStringLiteral("( – |$)")))
                    .isEmpty())
                << attendue.toStdString() << " in " << journal.join(u'|').toStdString();
        }
    } else if (c.chemin == Chemin::SansPlages) {
        // The proxy fetched the whole file for each request it stripped, whatever of it the
        // client read before it gave way.
        EXPECT_GE(entieres, 1);
    } else {
        EXPECT_EQ(entieres, 1);
        EXPECT_GE(envoyes, octets.size());
    }
    if (c.chemin == Chemin::SansPlages) {
        EXPECT_FALSE(sansPlages->rangesStripped().filter(QStringLiteral("bytes=")).isEmpty())
            << "ranges were asked for";
    }
}

const Cas cas[] = {
    {"nginx signe", Chemin::Direct, true, 3, false, false, true},
    {"nginx https signe", Chemin::Https, true, 3, false, false, true},
    {"nginx sans cle", Chemin::Direct, false, 3, false, false, true},
    {"squid", Chemin::Squid, true, 3, false, false, true},
    {"tinyproxy", Chemin::Tinyproxy, false, 3, false, false, true},
    {"cle usb", Chemin::Direct, true, 3, false, true, true},
    {"proxy sans plages", Chemin::SansPlages, true, 3, false, false, false},
    {"index abime", Chemin::Direct, true, 3, true, false, false},
    {"plus de la moitie", Chemin::Direct, true, 20, false, false, false},
    {"contenu autre que signe", Chemin::Direct, true, 3, false, false, false, true},
};

INSTANTIATE_TEST_SUITE_P(Reseau, Partielle, ::testing::ValuesIn(cas), [](const auto& info) {
    std::string n = info.param.nom;
    for (char& ch : n)
        if (!isalnum(uchar(ch)))
            ch = '_';
    return n;
});

} // namespace
