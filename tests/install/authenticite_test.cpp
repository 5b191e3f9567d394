// The authenticity gate inside a whole update: a real archive made by zip, its signature, a
// loopback server, and an installation that must stay byte for byte as it was when the update is
// not authentic.
#include "editeur.h"
#include "fbox.h"
#include "fenetre_fixture.h"
#include "fixtures.h"
#include "http_server.h"
#include "ini.h"
#include "korvane.h"
#include "notice_robot.h"
#include "signature.h"
#include "telecharger_maj.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

// The same file goes by two names in these tests: this Windows path is what the program is given,
// while the helpers write and read it as "/Program Files/ORBA/orba.exe" under lecteur.root().
// Changing one without the other makes korvane() read a file the update does not touch.
const QString kKorvane = QStringLiteral("C:\\Program Files\\ORBA\\orba.exe");
const QString kNonAuthentique = QStringLiteral("Attention ! Mise à jour non authentique");
const QString kRefusee = QStringLiteral("Attention ! Mise à jour refusée");
// Compared with whole journal lines, since contains and count on a QStringList match complete
// elements. It has to be the entire line, not a part of one.
const QString kNonSignee = QStringLiteral("son origine n'est pas vérifiée");
// The default password of archive(). Some cases pass another one to make the extraction fail while
// the signature stays good, because the signature is made over the finished zip bytes.
const QByteArray kMotDePasse("qW7rTz4Lp9!\x80"); // the normal mode's, in Windows-1252

// Korvane installed on C:, the maker's key, a server that publishes what the test gives it, and
// a private temporary folder for the download.
struct MiseAJour : FenetreFixture {
    testpeer::HttpServer serveur;
    NoticeRobot robot;
    Editeur cles;
    QTemporaryDir temp;
    QTemporaryDir atelier; // where the maker makes the archive
    // Both members are initialised before the constructor body runs, so they hold the environment
    // as it was before TMPDIR is redirected. The separate flag is needed because qgetenv gives an
    // empty array both for an unset variable and for an empty one.
    QByteArray ancienTmp = qgetenv("TMPDIR");
    bool avaitTmp = qEnvironmentVariableIsSet("TMPDIR");

    MiseAJour() {
        // QDir::tempPath follows TMPDIR on Unix, so the download lands in a folder belonging to
        // this fixture and tempVide can tell whether anything was left behind.
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        fixtures::writeFile(lecteur.root() + QStringLiteral("/Program Files/ORBA/orba.exe"),
                            "Korvane 1", QDateTime(QDate(2024, 3, 1), QTime(9, 0)), 0755);
    }
    // The environment is put back before the members remove their folders. Several tests build one
    // fixture per loop turn, and the next one creates its own temporary folders while TMPDIR would
    // still name a deleted folder.
    ~MiseAJour() {
        if (avaitTmp)
            qputenv("TMPDIR", ancienTmp);
        else
            qunsetenv("TMPDIR");
    }

    // A newer orba.exe, in the folders the archive carries down from the drive root.
    QByteArray archive(const QByteArray& contenu, const QByteArray& motDePasse = kMotDePasse) {
        // removeRecursively deletes the folder itself as well, hence the mkpath that follows.
        // Starting from nothing lets one test make several archives, each holding just the content
        // of its own call.
        QDir(atelier.path()).removeRecursively();
        QDir().mkpath(atelier.path());
        fixtures::writeFile(atelier.filePath(QStringLiteral("Program Files/ORBA/orba.exe")),
                            contenu, QDateTime(QDate(2024, 6, 1), QTime(9, 0)), 0755);
        // The zip is built in the folder the download uses, then read into memory and deleted.
        // Left there, it would make tempVide fail and would be a second "*.zip" for the test that
        // alters the downloaded file.
        const QString zip = temp.filePath(QStringLiteral("fabrique.zip"));
        fixtures::zipWithPassword(atelier.path(), {QStringLiteral("Program Files")}, zip,
                                  motDePasse);
        const QByteArray octets = fixtures::readFile(zip);
        QFile::remove(zip);
        return octets;
    }
    // Without a signature the address answers with an explicit 404, because the refusal's text is
    // expected to quote that code. A signature that is present but wrong is passed as bytes and
    // served normally.
    void publier(const QByteArray& zip, const std::optional<QByteArray>& sig) {
        serveur.serve(QStringLiteral("/krv/majkrv.zip"), zip, 200, "application/zip");
        if (sig)
            serveur.serve(QStringLiteral("/krv/majkrv.zip.sig"), *sig);
        else
            serveur.serve(QStringLiteral("/krv/majkrv.zip.sig"), "Not Found", 404);
    }
    // Latin-1 maps each byte to one character, so the key's bytes are not interpreted as UTF-8 on
    // the way to the file. A test that does not call this method runs without a key, which is a
    // different case from an unreadable key: the first goes on unsigned, the second is refused.
    void cle(const QByteArray& texte) {
        writeCp1252File(programme.file(QStringLiteral("MajKRV.ini")),
                        QStringLiteral("[Authenticite]\nClePublique=") +
                            QString::fromLatin1(texte) + u'\n');
    }
    // The default text tells a key that was not written apart from one written with an empty
    // value; attendreRefus relies on that difference.
    QString vzDerniere() const {
        return platform::ini::readString(
            programme.file(QStringLiteral("vz.ini")), QStringLiteral("Authenticite"),
            QStringLiteral("DerniereVersionSignee"), QStringLiteral("<absent>"));
    }

    // The version given here is the one the launch settings announce as installed, not the one on
    // offer, which goes to installer. This must come before installer, which dereferences fenetre:
    // after nouvelleExecution that pointer is empty until the settings are loaded again.
    void normal(const QString& version = QStringLiteral("1 du 01/03/2024")) {
        charger(QStringLiteral("CléUSB=Non\nTitre=Korvane\nVersion=") + version +
                QStringLiteral("\nCheminKRV=") + kKorvane +
                QStringLiteral("\nFichierDeMiseAJour=") +
                serveur.url(QStringLiteral("/krv/majkrv.zip")) + u'\n');
    }
    // A later run of the program on the same machine.
    void nouvelleExecution() {
        // What belongs to one run is dropped: the window, the recorded calls, the run values and
        // the notices. The drive, the server and the program folder stay, so the installed file,
        // the key and the version remembered in vz.ini carry over. The server's request list is
        // not cleared here either, so a later run has to compare counts before and after.
        fenetre.reset();
        resetRecorded();
        run = ValeursRun{};
        robot.clear();
        platform::hooks().programFolder = [this] { return programme.path(); };
    }
    void installer(const QString& versionSite) {
        run.VersionSite = versionSite;
        // In normal mode Korvane's window was asked to close before the download.
        std::optional<GardeKorvane> garde;
        // run.ModeCle must already be loaded when this is read. In USB-key mode the optional stays
        // empty and a null pointer is passed; otherwise the guard lives in this frame, so it
        // outlasts the call that uses it.
        if (!run.ModeCle)
            garde.emplace(QStringLiteral("Korvane"), kKorvane);
        TelechargerMAJ(*fenetre, run, inet, kKorvane, versionSite, garde ? &*garde : nullptr);
    }

    QByteArray korvane() const {
        return fixtures::readFile(lecteur.root() + QStringLiteral("/Program Files/ORBA/orba.exe"));
    }
    int requetes(const QString& chemin) const { return int(serveur.requests().count(chemin)); }
    // Counts files directly in the folder, hidden ones included, and does not look at subfolders.
    bool tempVide() const {
        return QDir(temp.path())
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)
            .isEmpty();
    }
    // Comparing this whole list with a one-element list checks the title and, at the same time,
    // that no other notice was shown.
    QStringList titres() const {
        QStringList t;
        for (const auto& n : robot.notices())
            t << n.title;
        return t;
    }
};

// Refused before anything was touched: Korvane as it was, started again, the download gone.
void attendreRefus(MiseAJour& t, const fixtures::Snapshot& avant, const QString& titre,
                   const char* cas) {
    // A failed ASSERT leaves just this function, not the calling test, which goes on with its own
    // checks. The count comes first because last() needs at least one notice.
    ASSERT_EQ(t.robot.count(), 1) << cas;
    EXPECT_EQ(t.robot.last().title, titre) << cas;
    EXPECT_TRUE(t.robot.last().text.endsWith(
        QStringLiteral("\r\nElle n'a pas été installée : rien n'a été modifié.")))
        << cas << ": " << t.robot.last().text.toStdString();
    EXPECT_EQ(t.run.EchecMaj, -1) << cas;
    // The snapshot covers the drive from its root, so a staging folder left behind would show as a
    // difference, just as a changed program file would.
    EXPECT_EQ(fixtures::snapshot(t.lecteur.root()), avant) << cas; // no backup either
    EXPECT_TRUE(t.tempVide()) << cas;
    // Asserted before element 0 is read. Because it wants the program started again, this helper
    // suits normal mode and not USB-key mode.
    ASSERT_EQ(recorded().started.size(), 1) << cas;
    EXPECT_TRUE(
        recorded().started[0].hostPath.endsWith(QStringLiteral("/Program Files/ORBA/orba.exe")));
    EXPECT_EQ(recorded().started[0].style, platform::WindowStyle::MinimizedFocus) << cas;
    EXPECT_EQ(recorded().endReasons.size(), 1) << cas;
    // Holds just for tests that start with no remembered version; those with one in vz.ini check
    // the memory themselves.
    EXPECT_EQ(t.vzDerniere(), QStringLiteral("<absent>")) << cas;
}

TEST(MiseAJourSignee, AGoodSignatureInstallsAndIsRemembered) {
    MiseAJour t;
    t.cle(t.cles.publique);
    const QByteArray zip = t.archive("Korvane 2");
    t.publier(zip, t.cles.signer(zip, QStringLiteral("2 du 01/06/2024")));
    t.normal();
    t.installer(QStringLiteral("2 du 01/06/2024"));

    EXPECT_EQ(t.titres(), QStringList{QStringLiteral("Mise à jour terminée")});
    EXPECT_EQ(t.korvane(), "Korvane 2");
    EXPECT_EQ(t.requetes(QStringLiteral("/krv/majkrv.zip.sig")), 1);
    const QStringList lignes = t.fenetre->journal().lignes();
    EXPECT_TRUE(lignes.contains(QStringLiteral("Mise à jour authentique")));
    EXPECT_FALSE(lignes.contains(kNonSignee));
    // The gate's answer has to come before the backup. indexOf gives -1 for a line that is not
    // there, which would satisfy this comparison on the left side; the contains check above rules
    // that out.
    EXPECT_LT(lignes.indexOf(QStringLiteral("Mise à jour authentique")),
              lignes.indexOf(QStringLiteral("Sauvegarde de l'ancienne version")));
    EXPECT_EQ(t.vzDerniere(), QStringLiteral("2 du 01/06/2024"));
}

TEST(MiseAJourSignee, WhatIsNotAuthenticStopsTheUpdateWithNothingChanged) {
    enum Defaut {
        Absente,
        AutreFichier,
        OctetChange,
        AutreCle,
        Illisible,
        AncienFormat,
        AutreVersion,
        VersionModifiee,
        CleIllisible
    };
    const QString publiee = QStringLiteral("2 du 01/06/2024");
    const struct {
        const char* cas;
        Defaut quoi;
        // Searched for inside the notice, so a fragment is enough. The reasons separate two
        // questions: whether this key made the signature, and whether the signature fits the file.
        // An edited version gives the same reason as another key, which shows that the version
        // text is itself covered by the signature.
        QString raison;
    } cas[] = {
        {"missing", Absente,
         QStringLiteral("Sa signature n'a pas pu être téléchargée : Le serveur a répondu par une "
                        "erreur (404).")},
        {"signature of another file", AutreFichier,
         QStringLiteral("Sa signature ne correspond pas au fichier téléchargé.")},
        {"flipped byte in the archive", OctetChange,
         QStringLiteral("Sa signature ne correspond pas au fichier téléchargé.")},
        {"signed with another key", AutreCle,
         QStringLiteral("Elle n'a pas été signée avec la clé de ce programme.")},
        {"version edited in the signature", VersionModifiee,
         QStringLiteral("Elle n'a pas été signée avec la clé de ce programme.")},
        {"signature not of the format", Illisible, QStringLiteral("illisible")},
        {"signature of the old format", AncienFormat, QStringLiteral("illisible")},
        {"signed for another version", AutreVersion,
         QStringLiteral("Sa signature est celle de la version 2 du 01/05/2024, et non de la "
                        "version 2 du 01/06/2024 "
                        "que le site annonce.")},
        {"public key unreadable", CleIllisible, QStringLiteral("clé de vérification")},
    };
    for (const auto& c : cas) {
        MiseAJour t;
        t.cle(c.quoi == CleIllisible ? QByteArray("pas-une-clé") : t.cles.publique);
        QByteArray zip = t.archive("Korvane 2");
        // Every case starts from a good signature of the intact archive, and the switch then
        // spoils one thing. The unreadable key is the exception, set just above, with archive and
        // signature left good.
        std::optional<QByteArray> sig = t.cles.signer(zip, publiee);
        switch (c.quoi) {
        case Absente:
            sig.reset();
            break;
        case AutreFichier:
            sig = t.cles.signer(t.archive("Korvane 2 bis"), publiee);
            break;
        case OctetChange:
            // One bit is flipped after signing, so the length stays the same and the content alone
            // differs from what was signed.
            zip[zip.size() / 2] = char(zip[zip.size() / 2] ^ 0x20);
            break;
        case AutreCle:
            sig = Editeur().signer(zip, publiee);
            break;
        case Illisible:
            sig = "<html>Page introuvable</html>";
            break;
        case AncienFormat:
            sig = EncoderBase64(QByteArray(64, 's')) + '\n';
            break;
        case AutreVersion:
            sig = t.cles.signer(zip, QStringLiteral("2 du 01/05/2024"));
            break;
        case VersionModifiee: // a signature of 01/05 made to say 01/06
            // This works because the version stands as readable text in the signature. If it did
            // not, replace would change nothing and the refusal would give the reason for another
            // version, 01/05 against 01/06, instead of the expected one.
            sig = t.cles.signer(zip, QStringLiteral("2 du 01/05/2024")).replace("01/05", "01/06");
            break;
        case CleIllisible:
            break;
        }
        t.publier(zip, sig);
        t.normal();
        // Taken after the settings are loaded and before the update, so that what the preparation
        // writes is not counted as a change.
        const fixtures::Snapshot avant = fixtures::snapshot(t.lecteur.root());
        t.installer(publiee);

        attendreRefus(t, avant, kNonAuthentique, c.cas);
        EXPECT_TRUE(t.robot.last().text.startsWith(
            QStringLiteral("La mise à jour téléchargée n'est pas authentique.\r\n")))
            << c.cas;
        EXPECT_TRUE(t.robot.last().text.contains(c.raison))
            << c.cas << ": " << t.robot.last().text.toStdString();
        // The last two lines are compared, so this also checks that nothing more was logged after
        // the refusal.
        EXPECT_EQ(t.fenetre->journal().lignes().mid(t.fenetre->journal().lignes().size() - 2),
                  (QStringList{QStringLiteral("Mise à jour non authentique !"),
                               QStringLiteral("Korvane n'a pas été modifié.")}))
            << c.cas;
    }
}

// The download's file changed once written, before the gate: the hash taken as it arrived is not
// that of the file, which is read again and refused.
TEST(MiseAJourSignee, AFileChangedAfterItsDownloadIsReadAgainAndRefused) {
    const struct {
        const char* cas;
        std::function<QByteArray(const QByteArray&)> changer;
    } cas[] = {
        {"bytes appended", [](const QByteArray& o) { return o + "PK"; }},
        {"bytes cut", [](const QByteArray& o) { return o.chopped(1); }},
    };
    const QString publiee = QStringLiteral("2 du 01/06/2024");
    for (const auto& c : cas) {
        MiseAJour t;
        t.cle(t.cles.publique);
        const QByteArray zip = t.archive("Korvane 2");
        t.publier(zip, t.cles.signer(zip, publiee));
        t.normal();
        const fixtures::Snapshot avant = fixtures::snapshot(t.lecteur.root());
        // Counts the files really altered. The expected value of exactly 1 proves that the change
        // took place at the intended moment, and that the refusal is due to it.
        int changes = 0;
        // State 12 comes once the file is in place under its name, before the gate opens it.
        const auto connexion =
            QObject::connect(&t.inet, &platform::Transfer::stateChanged, [&](int etat) {
                if (etat != 12)
                    return;
                // The search goes into subfolders, so it does not depend on where under the
                // temporary folder the download is put. The server sent the archive intact, with
                // its good signature, so the file on disk is the one thing that is wrong.
                QDirIterator it(t.temp.path(), {QStringLiteral("*.zip")}, QDir::Files,
                                QDirIterator::Subdirectories);
                while (it.hasNext()) {
                    const QString chemin = it.next();
                    if (writeBytesFile(chemin, c.changer(fixtures::readFile(chemin))))
                        ++changes;
                }
            });
        t.installer(publiee);
        // The lambda refers to locals of this loop turn, and changes is destroyed before t, so it
        // is disconnected while they all still exist.
        QObject::disconnect(connexion);

        EXPECT_EQ(changes, 1) << c.cas;
        attendreRefus(t, avant, kNonAuthentique, c.cas);
        EXPECT_TRUE(t.robot.last().text.contains(
            QStringLiteral("Sa signature ne correspond pas au fichier téléchargé.")))
            << c.cas << ": " << t.robot.last().text.toStdString();
        EXPECT_EQ(t.korvane(), "Korvane 1") << c.cas;
    }
}

// The archive ending with this comment, which the extraction does not read: a byte of it
// changed on the way is a change the signature alone can tell.
QByteArray avecCommentaire(QByteArray zip, const QByteArray& commentaire) {
    // Without a comment, the end record is the archive's last 22 bytes, its length the last two.
    qToLittleEndian<quint16>(quint16(commentaire.size()), zip.data() + zip.size() - 2);
    // For the eight bytes of "intacte!" the length field becomes 08 00 and the archive grows by
    // eight bytes. The text must fit a 16-bit length, and the archive passed in must have no
    // comment yet, or the length would be written in the wrong place.
    return zip + commentaire;
}

// The files are staged while the gate checks the download; what the extraction met by then is
// told only once the gate has said yes, and not at all when it refused: the refusal is then the
// one notice, with nothing changed, the backup of an earlier update included.
TEST(MiseAJourSignee, WhatTheExtractionMetIsToldOnlyOnceTheGateSaidYes) {
    enum Panne { Aucune, MotDePasse, Donnees, Repertoire, DisquePlein };
    const QString kErreur = QStringLiteral("Attention ! Erreur de décompression");
    const struct {
        const char* cas;
        Panne panne;
        bool stagee;          // the staging begins before the gate's answer
        QString titre, texte; // of the extraction's notice once the archive is authentic
    } cas[] = {
        {"none", Aucune, true, QStringLiteral("Mise à jour terminée"), {}},
        {"wrong password", MotDePasse, false,
         QStringLiteral("Attention ! Accès interdit au fichier zip"),
         QStringLiteral("Le mot de passe du fichier zip est erroné.")},
        {"data damaged", Donnees, true, kErreur, QStringLiteral("Le fichier zip est corrompu.")},
        {"directory damaged", Repertoire, false, kErreur,
         QStringLiteral("Le fichier zip est corrompu.")},
        {"disk full", DisquePlein, false, kErreur, QStringLiteral("Erreur 61 ")},
    };
    const QString publiee = QStringLiteral("2 du 01/06/2024");
    const QString bak = QStringLiteral("/Program Files/ORBA/orba.bak");
    for (const auto& c : cas) {
        // Each fault is run twice: with the archive as signed, where the extraction's own notice
        // must appear, and with its comment changed, where the refusal must hide it.
        for (const bool falsifiee : {false, true}) {
            const std::string nom = std::string(c.cas) + (falsifiee ? ", changed on the way" : "");
            MiseAJour t;
            t.cle(t.cles.publique);
            // The backup of an earlier update. A refusal must leave it as it is, which the
            // snapshot checks; once the gate has said yes it is replaced by "Korvane 1", even when
            // the extraction then fails.
            fixtures::writeFile(t.lecteur.root() + bak, "Korvane 0",
                                QDateTime(QDate(2024, 1, 1), QTime(9, 0)), 0755);
            // Random bytes hardly compress, so the archive stays near 300000 bytes. That puts a
            // third of its size, about 100000, inside the file's data, and makes the content far
            // larger than the 1000 bytes of the full disk.
            QByteArray zip = t.archive("Korvane 2" + fixtures::randomBytes(300000),
                                       c.panne == MotDePasse ? QByteArray("autre") : kMotDePasse);
            // The damage is done before signing, so the archive is authentic though broken, and
            // the extraction alone has something to report.
            if (c.panne == Donnees)
                zip[zip.size() / 3] = char(zip[zip.size() / 3] ^ 0x20);
            // These four bytes open an entry of the zip's central directory. Searching from the
            // end finds the directory rather than a chance match in the data, and changing the
            // fourth byte makes that entry unrecognisable while the data stays intact.
            if (c.panne == Repertoire)
                zip[zip.lastIndexOf("PK\x01\x02") + 3] = '\x03';
            const QByteArray signee = avecCommentaire(zip, "intacte!");
            // The signature is that of the intact archive in both runs. "modifie!" is as long as
            // "intacte!", so the two archives differ in their comment bytes and in nothing else.
            t.publier(falsifiee ? avecCommentaire(zip, "modifie!") : signee,
                      t.cles.signer(signee, publiee));
            // Just the folders under the test drive are short of space, so the download to the
            // temporary folder still succeeds. The root is captured by value because the hook is
            // kept beyond this statement.
            if (c.panne == DisquePlein)
                platform::hooks().freeSpace =
                    [racine = t.lecteur.root()](const QString& dossier) -> std::optional<uint64_t> {
                    if (dossier.startsWith(racine))
                        return 1000;
                    return std::nullopt;
                };
            t.normal();
            const fixtures::Snapshot avant = fixtures::snapshot(t.lecteur.root());
            bool stagee = false;
            // The robot looks for staging folders while the refusal is on screen, before it
            // clicks. After installer it would be too late: the snapshot requires them to be gone
            // by then.
            if (falsifiee)
                t.robot
                    .act([&](fBox&) {
                        stagee = !fixtures::stagingFolders(t.lecteur.root()).isEmpty();
                    })
                    .click(0);
            t.installer(publiee);

            const QStringList lignes = t.fenetre->journal().lignes();
            if (falsifiee) {
                attendreRefus(t, avant, kNonAuthentique, nom.c_str());
                EXPECT_TRUE(t.robot.last().text.contains(
                    QStringLiteral("Sa signature ne correspond pas au fichier téléchargé.")))
                    << nom << ": " << t.robot.last().text.toStdString();
                EXPECT_EQ(stagee, c.stagee) << nom;
                EXPECT_FALSE(lignes.contains(QStringLiteral("Décompression des données"))) << nom;
                EXPECT_FALSE(lignes.contains(QStringLiteral("Erreur de décompression"))) << nom;
                continue;
            }
            // At least one rather than exactly one, as a failed extraction may be followed by
            // other notices; the first is the one checked.
            ASSERT_GE(t.robot.count(), 1) << nom;
            EXPECT_EQ(t.robot.notices()[0].title, c.titre) << nom;
            EXPECT_TRUE(t.robot.notices()[0].text.startsWith(c.texte))
                << nom << ": " << t.robot.notices()[0].text.toStdString();
            EXPECT_EQ(fixtures::readFile(t.lecteur.root() + bak), "Korvane 1") << nom;
            QStringList attendues{QStringLiteral("Vérification de l'authenticité"),
                                  QStringLiteral("Mise à jour authentique"),
                                  QStringLiteral("Sauvegarde de l'ancienne version"),
                                  QStringLiteral("Décompression des données")};
            if (c.panne != Aucune)
                attendues << QStringLiteral("Erreur de décompression");
            // The expected lines must appear in this order, with others allowed between them. Each
            // search starts after the previous match. An absent line gives -1, which fails the
            // check, and max keeps the last good position: after matches at 3 and 4, a line not
            // found leaves apres at 4 for the next search.
            qsizetype apres = -1;
            for (const QString& l : attendues) {
                const qsizetype n = lignes.indexOf(l, apres + 1);
                EXPECT_GT(n, apres)
                    << nom << ": " << l.toStdString() << " in " << lignes.join(u'|').toStdString();
                apres = std::max(apres, n);
            }
            if (c.panne == Aucune)
                EXPECT_TRUE(t.korvane().startsWith("Korvane 2")) << nom;
            else
                EXPECT_EQ(t.korvane(), "Korvane 1") << nom;
        }
    }
}

// A replayed release, as a person meets it: after a genuine signed "4 du 05/01/2027", a
// server offers the old signed archive of 2008 behind a page announcing "5 du 01/01/2030".
// Nothing is installed and nothing remembered, so the next genuine release installs.
TEST(MiseAJourSignee, AnOldSignedArchiveBehindAForgedPageIsRefusedAndTheNextReleaseInstalls) {
    MiseAJour t;
    t.cle(t.cles.publique);
    const QByteArray de2008 = t.archive("Korvane 2008");
    const QByteArray sig2008 = t.cles.signer(de2008, QStringLiteral("1 du 01/01/2008"));
    const QByteArray de2027 = t.archive("Korvane 4");
    t.publier(de2027, t.cles.signer(de2027, QStringLiteral("4 du 05/01/2027")));
    t.normal(QStringLiteral("3 du 01/06/2026"));
    t.installer(QStringLiteral("4 du 05/01/2027"));
    ASSERT_EQ(t.korvane(), "Korvane 4");
    ASSERT_EQ(t.vzDerniere(), QStringLiteral("4 du 05/01/2027"));

    t.nouvelleExecution();
    t.publier(de2008, sig2008);
    t.normal(QStringLiteral("4 du 05/01/2027"));
    const fixtures::Snapshot avant = fixtures::snapshot(t.lecteur.root());
    // 2030 is later than the remembered 05/01/2027, so the comparison of ages does not stop this
    // one. What stops it is that the announced version differs from the signed one, 1 du
    // 01/01/2008.
    t.installer(QStringLiteral("5 du 01/01/2030"));

    EXPECT_EQ(t.titres(), QStringList{kNonAuthentique});
    EXPECT_TRUE(t.robot.last().text.contains(QStringLiteral(
        "Sa signature est celle de la version 1 du 01/01/2008, et non de la version 5 du "
        "01/01/2030 que le site annonce.")))
        << t.robot.last().text.toStdString();
    EXPECT_EQ(t.korvane(), "Korvane 4");
    EXPECT_EQ(fixtures::snapshot(t.lecteur.root()), avant) << "not even a backup";
    EXPECT_EQ(t.vzDerniere(), QStringLiteral("4 du 05/01/2027")) << "2030 is not remembered";
    EXPECT_TRUE(t.tempVide());

    t.nouvelleExecution();
    const QByteArray de2027bis = t.archive("Korvane 5");
    t.publier(de2027bis, t.cles.signer(de2027bis, QStringLiteral("5 du 01/03/2027")));
    t.normal(QStringLiteral("4 du 05/01/2027"));
    // 1 March 2027 is later than the remembered 5 January 2027, so it installs. Had the run before
    // stored 01/01/2030, this release would now be refused as older.
    t.installer(QStringLiteral("5 du 01/03/2027"));

    EXPECT_EQ(t.titres(), QStringList{QStringLiteral("Mise à jour terminée")});
    EXPECT_EQ(t.korvane(), "Korvane 5");
    EXPECT_EQ(t.vzDerniere(), QStringLiteral("5 du 01/03/2027"));
}

TEST(MiseAJourSignee, AKeyUpdateThatIsNotAuthenticLeavesTheKeyAsItWas) {
    MiseAJour t;
    t.cle(t.cles.publique);
    const QString racine = t.lecteur.mapDrive(u'e');
    writeCp1252File(racine + QStringLiteral("/ORBA/VersionClé.txt"),
                    QStringLiteral("[Version]\nCléUSB=1 du 01/03/2024\n"));
    const QByteArray zip = t.archive("Korvane 2");
    // A new Editeur signs, while the settings hold the public key of t.cles, so the signature fits
    // the file but not the key.
    t.publier(zip, Editeur().signer(zip, QStringLiteral("2 du 01/06/2024")));
    t.charger(QStringLiteral("CléUSB=Oui\nModeUtil=\nCheminCléUSB=E:\\\nVersion=1 du 01/03/2024\n"
                             "CheminKRV=") +
              kKorvane + QStringLiteral("\nFichierDeMiseAJour=") +
              t.serveur.url(QStringLiteral("/krv/majkrv.zip")) + u'\n');
    // The snapshot is of the E: drive, where this mode installs. attendreRefus is not used because
    // it expects the program to be started again.
    const fixtures::Snapshot avant = fixtures::snapshot(racine);
    t.installer(QStringLiteral("2 du 01/06/2024"));

    EXPECT_EQ(t.titres(), QStringList{kNonAuthentique});
    EXPECT_EQ(fixtures::snapshot(racine), avant);
    EXPECT_TRUE(recorded().started.isEmpty()); // nothing to start again in USB-key mode
    EXPECT_EQ(recorded().endReasons.size(), 1);
    EXPECT_TRUE(t.tempVide());
}

TEST(MiseAJourSignee, WithoutAKeyTheUpdateGoesOnAsBeforeAndSaysItIsNotSigned) {
    MiseAJour t; // no MajKRV.ini at all
    // The remembered version is later than the one offered, 2030 against 2024, and yet the update
    // installs: without a key the memory does not hold it back.
    t.vz(QStringLiteral("[Authenticite]\nDerniereVersionSignee=5 du 01/01/2030\n"));
    const QByteArray zip = t.archive("Korvane 2");
    t.publier(zip, std::nullopt);
    t.normal();
    t.installer(QStringLiteral("2 du 01/06/2024"));

    EXPECT_EQ(t.titres(), QStringList{QStringLiteral("Mise à jour terminée")});
    EXPECT_EQ(t.korvane(), "Korvane 2");
    EXPECT_EQ(t.fenetre->journal().lignes().count(kNonSignee), 1);
    // With no key the signature is not even requested, so the 404 waiting at its address plays no
    // part.
    EXPECT_EQ(t.requetes(QStringLiteral("/krv/majkrv.zip.sig")), 0);
    // Nothing signed was installed: the memory stays as it was.
    EXPECT_EQ(t.vzDerniere(), QStringLiteral("5 du 01/01/2030"));
}

TEST(MiseAJourSignee, AReplayedOlderSignedReleaseIsNotInstalled) {
    MiseAJour t;
    t.cle(t.cles.publique);
    const QByteArray ancienne = t.archive("Korvane 2");
    const QByteArray sigAncienne = t.cles.signer(ancienne, QStringLiteral("2 du 01/06/2024"));
    const QByteArray recente = t.archive("Korvane 3");
    t.publier(recente, t.cles.signer(recente, QStringLiteral("3 du 01/09/2024")));
    t.normal();
    t.installer(QStringLiteral("3 du 01/09/2024"));
    ASSERT_EQ(t.korvane(), "Korvane 3");
    ASSERT_EQ(t.vzDerniere(), QStringLiteral("3 du 01/09/2024"));

    // Someone answering the program's requests serves the old release, with its own good
    // signature and old version page, to a Korvane that still announces the first version.
    t.nouvelleExecution();
    t.publier(ancienne, sigAncienne);
    // Against the announced 1 du 01/03/2024 the offer looks newer, so the remembered 3 du
    // 01/09/2024 is what has to refuse it.
    t.normal(QStringLiteral("1 du 01/03/2024"));
    const fixtures::Snapshot avant = fixtures::snapshot(t.lecteur.root());
    // The first run already requested a signature from this server, so the later check compares
    // with this count instead of with zero.
    const int sigAvant = t.requetes(QStringLiteral("/krv/majkrv.zip.sig"));
    t.installer(QStringLiteral("2 du 01/06/2024"));

    ASSERT_EQ(t.robot.count(), 1);
    EXPECT_EQ(t.robot.last().title, kRefusee);
    EXPECT_EQ(t.robot.last().text,
              QStringLiteral("La version proposée (2 du 01/06/2024) est plus ancienne que la "
                             "dernière version authentique installée (3 du 01/09/2024).\r\n"
                             "Elle n'a pas été installée : rien n'a été modifié."));
    EXPECT_EQ(t.korvane(), "Korvane 3");
    EXPECT_EQ(fixtures::snapshot(t.lecteur.root()), avant);
    EXPECT_EQ(t.run.EchecMaj, -1);
    EXPECT_TRUE(t.tempVide());
    EXPECT_EQ(t.requetes(QStringLiteral("/krv/majkrv.zip.sig")), sigAvant); // refused at once
    EXPECT_EQ(recorded().endReasons.size(), 1);
    EXPECT_EQ(t.vzDerniere(), QStringLiteral("3 du 01/09/2024"));
}

// The newest installed release is the latest date, and of one day the highest number: an older
// release of the same day is refused as one of an earlier day is.
TEST(MiseAJourSignee, TheRememberedVersionOnlyMovesForwardAndOnlyAfterASuccessfulExtraction) {
    // Every row starts from a remembered 3 du 01/06/2024. An equal version is not older, so it
    // installs again. Without a number neither version can be called older, so that release
    // installs but the memory keeps 3. The day comes before the number, so 4 du 31/05/2024 is
    // refused.
    const struct {
        const char* cas;
        QString versionSite;
        QByteArray motDePasse;
        // False covers two outcomes that leave the old program in place: refused as older, or
        // accepted and then stopped by the wrong password.
        bool installee;
        QString memoire; // after the run
    } cas[] = {
        {"same date, higher number", QStringLiteral("4 du 01/06/2024"), kMotDePasse, true,
         QStringLiteral("4 du 01/06/2024")},
        {"same date, lower number", QStringLiteral("2 du 01/06/2024"), kMotDePasse, false,
         QStringLiteral("3 du 01/06/2024")},
        {"same version again", QStringLiteral("3 du 01/06/2024"), kMotDePasse, true,
         QStringLiteral("3 du 01/06/2024")},
        {"same date, higher number, extraction failed", QStringLiteral("4 du 01/06/2024"),
         "autre mot de passe", false, QStringLiteral("3 du 01/06/2024")},
        {"same date, numbers of several groups", QStringLiteral("3.10 du 01/06/2024"), kMotDePasse,
         true, QStringLiteral("3.10 du 01/06/2024")},
        {"same date, no number to compare", QStringLiteral("version du 01/06/2024"), kMotDePasse,
         true, QStringLiteral("3 du 01/06/2024")},
        {"later", QStringLiteral("4 du 02/06/2024"), kMotDePasse, true,
         QStringLiteral("4 du 02/06/2024")},
        {"later, extraction failed", QStringLiteral("4 du 02/06/2024"), "autre mot de passe", false,
         QStringLiteral("3 du 01/06/2024")},
        {"one day earlier", QStringLiteral("4 du 31/05/2024"), kMotDePasse, false,
         QStringLiteral("3 du 01/06/2024")},
    };
    for (const auto& c : cas) {
        MiseAJour t;
        t.cle(t.cles.publique);
        t.vz(QStringLiteral("[Authenticite]\nDerniereVersionSignee=3 du 01/06/2024\n"));
        const QByteArray zip = t.archive("Korvane 4", c.motDePasse);
        // The signed version is the announced one in each row, so a mismatch between them cannot
        // be the cause of a refusal here.
        t.publier(zip, t.cles.signer(zip, c.versionSite));
        t.normal();
        t.installer(c.versionSite);
        EXPECT_EQ(t.korvane(), c.installee ? QByteArray("Korvane 4") : QByteArray("Korvane 1"))
            << c.cas;
        EXPECT_EQ(t.vzDerniere(), c.memoire) << c.cas;
    }
}

} // namespace
