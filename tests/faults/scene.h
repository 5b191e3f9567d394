#pragma once

// The world of a fault row: a main window loaded from a launch settings file, Korvane installed
// on a Wine-style C: drive, a private temporary folder, a loopback server for the version page
// and the archive, and a robot that answers every notice by clicking. photo() takes every
// place the program could write to, so that a row can show what is left on disk.

#include "compresseur.h"
#include "fenetre_fixture.h"
#include "fixtures.h"
#include "http_server.h"
#include "moteur_zip.h"
#include "notice_robot.h"
#include "run_lock.h"
#include "transfer.h"
#include "verifier_maj.h"

#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>

namespace faults {

const QString kCheminKRV = QStringLiteral("C:\\Program Files\\ORBA\\orba.exe");
const QString kInstalle = QStringLiteral("1 du 01/01/2006");
const QString kPublie = QStringLiteral("2 du 01/02/2006");
// "qW7rTz4Lp9!€", the password of the normal mode, as the Windows-1252 bytes of the archives.
inline const QByteArray kMotNormal("qW7rTz4Lp9!\x80");

// The titles and texts the rows expect, exactly as the user reads them.
const QString kTitreEtat =
    QStringLiteral("Attention ! Erreur de connexion dans la procédure 'StateChanged'");
const QString kTexteEtat = QStringLiteral("Une erreur s'est produite lors de la connexion.\r\n"
                                          "Vérifiez vos paramètres de connexion à internet.");
const QString kTitreInattendue = QStringLiteral("Attention ! Erreur innatendue");
const QString kTitreImpossible = QStringLiteral("Attention ! Vérification impossible");
const QString kTitreDecompression = QStringLiteral("Attention ! Erreur de décompression");
const QString kTitreNonEffectuee = QStringLiteral("Attention ! Mise à jour non effectuée");
const QString kEchecKorvane =
    QStringLiteral("Une erreur est survenue pendant la mise à jour de Korvane.\r\n"
                   "Votre version n'a pas été mise à jour.");

// What the unexpected-error trap of the check shows for a run-time error.
inline QString texteInattendu(int numero, const QString& description) {
    return description + QStringLiteral("\r\n(Erreur ") + QString::number(numero) +
           QStringLiteral(" dans la procédure 'VérifierMAJ')");
}

// A small file system mounted over a folder for the life of the object, when the test may mount
// (root); `why()` says why not otherwise. Options as mount -o takes them ("size=2m").
class Montage {
public:
    Montage(const QString& folder, const QString& options) : m_folder(folder) {
        if (::geteuid() != 0) {
            m_why = QStringLiteral("mounting a small file system needs root");
            return;
        }
        QProcess mount;
        mount.start(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), options,
                     QStringLiteral("tmpfs"), folder});
        if (!mount.waitForFinished(10000) || mount.exitCode() != 0)
            m_why = QStringLiteral("mount -t tmpfs refused: ") +
                    QString::fromLocal8Bit(mount.readAllStandardError());
        else
            m_mounted = true;
    }
    ~Montage() {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_folder});
    }
    Montage(const Montage&) = delete;
    Montage& operator=(const Montage&) = delete;

    bool ok() const { return m_mounted; }
    std::string why() const { return m_why.toStdString(); }
    // Makes the mounted file system read-only (remount).
    bool lectureSeule() {
        return QProcess::execute(QStringLiteral("mount"),
                                 {QStringLiteral("-o"), QStringLiteral("remount,ro"), m_folder}) ==
               0;
    }

private:
    QString m_folder;
    QString m_why;
    bool m_mounted = false;
};

struct Scene : FenetreFixture {
    testpeer::HttpServer serveur;
    std::unique_ptr<testpeer::HttpServer> autreServeur; // a row's own (HTTPS) server
    NoticeRobot robot;
    QTemporaryDir temporaire; // the run's temporary folder ($TMPDIR)
    QTemporaryDir travail;    // where the archives are made, outside every place of the run
    // Set once the folders above exist, so that they are not made inside it.
    ScopedEnv tmpdir{"TMPDIR", QFile::encodeName(temporaire.path())};
    std::vector<std::unique_ptr<Montage>> montages; // undone before the folders go

    ~Scene() { remplacerMoteurZip({}); }

    QString surC(const QString& relatif) const { return lecteur.root() + u'/' + relatif; }
    QString krv() const { return surC(QStringLiteral("Program Files/ORBA/orba.exe")); }

    void installerKorvane() {
        const QDateTime date(QDate(2006, 1, 1), QTime(12, 0));
        fixtures::writeFile(krv(), "ancien exe", date, 0755);
        fixtures::writeFile(surC(QStringLiteral("Program Files/ORBA/lisez-moi.txt")),
                            "ancien texte", date);
    }

    // Normal mode, installed version kInstalle, version page and archive on the loopback server
    // unless other addresses are given.
    fVerifMaj& normal(const QString& page = {}, const QString& archive = {},
                      const QString& autres = {}) {
        fVerifMaj& f = charger(
            QStringLiteral("CléUSB=Non\nTitre=Korvane\nVersion=") + kInstalle +
            QStringLiteral("\nCheminKRV=") + kCheminKRV + QStringLiteral("\nPageHTMLVersion=") +
            (page.isEmpty() ? serveur.url(QStringLiteral("/version.htm")) : page) +
            QStringLiteral("\nFichierDeMiseAJour=") +
            (archive.isEmpty() ? serveur.url(QStringLiteral("/maj.php?f=majkrv.zip")) : archive) +
            u'\n' + autres);
        f.setVerification([this, &f] { VérifierMAJ(f, run, inet); });
        // Short limits, so that a server that stalls fails the transfer in a second or two.
        platform::Transfer::Limits limites;
        limites.connectTimeoutSeconds = 5;
        limites.stallTimeoutSeconds = 2;
        limites.textTimeoutSeconds = 3;
        limites.maxFileBytes = 8 * 1024 * 1024;
        limites.retryPauseMs = 50;
        inet.setLimits(limites);
        f.show();
        return f;
    }
    // Ticks automatic download, so that an outdated version goes straight to the download.
    void telechargementAuto() { vz(QStringLiteral("[Paramétrage]\nTélécharAuto=1\n")); }

    void publierPage(const QByteArray& texte = kPublie.toUtf8()) {
        serveur.serve(QStringLiteral("/version.htm"), texte);
    }
    // An archive made by Info-ZIP from these files (relative path -> content).
    QString archive(const std::map<QString, QByteArray>& fichiers,
                    const std::optional<QByteArray>& motDePasse = kMotNormal,
                    const QString& nom = QStringLiteral("majkrv.zip")) {
        const QString source = travail.filePath(QStringLiteral("source-") + nom);
        QDir(source).removeRecursively();
        QStringList membres;
        for (const auto& [chemin, contenu] : fichiers) {
            fixtures::writeFile(source + u'/' + chemin, contenu,
                                QDateTime(QDate(2006, 2, 1), QTime(12, 0)));
            membres << chemin;
        }
        const QString zip = travail.filePath(nom);
        QFile::remove(zip);
        fixtures::zipWithPassword(source, membres, zip, motDePasse);
        return zip;
    }
    QString miseAJour() {
        return archive({{QStringLiteral("Program Files/ORBA/orba.exe"), "nouvel exe"},
                        {QStringLiteral("Program Files/ORBA/lisez-moi.txt"), "nouveau texte"}});
    }
    void publierArchive(const QString& zip) {
        serveur.serveFile(QStringLiteral("/maj.php"), zip, "application/zip");
    }

    // Clicks the check button, as the user does; returns when the check is over.
    void verifier() { QTest::mouseClick(controle<QPushButton>("Command1"), Qt::LeftButton); }

    // Every place of the run: the program folder (its run log MajKRV.log aside), drive C:, the
    // Wine prefix and the temporary folder, each file with its kind, mode, date and digest. The
    // run locks' files, which stay in the folders they lock, are left aside too.
    using Photo = std::map<std::string, std::string>;
    Photo photo() const {
        Photo tout;
        const std::pair<const char*, QString> lieux[] = {{"programme/", programme.path()},
                                                         {"C:/", lecteur.root()},
                                                         {"wine/", lecteur.prefix.path()},
                                                         {"tmp/", temporaire.path()}};
        for (const auto& [nom, dossier] : lieux)
            for (auto& [chemin, etat] : fixtures::snapshot(dossier))
                if (!(std::string(nom) == "programme/" &&
                      QString::fromStdString(chemin).endsWith(QStringLiteral("MajKRV.log"))) &&
                    QFileInfo(QString::fromStdString(chemin)).fileName() !=
                        platform::RunLock::fileName())
                    tout[nom + chemin] = etat;
        return tout;
    }
    // The differences between two photos, as "+added", "-removed" and "~changed" paths.
    static std::vector<std::string> ecarts(const Photo& avant, const Photo& apres) {
        std::vector<std::string> diff;
        for (const auto& [chemin, etat] : apres) {
            const auto it = avant.find(chemin);
            if (it == avant.end())
                diff.push_back("+" + chemin);
            else if (it->second != etat)
                diff.push_back("~" + chemin);
        }
        for (const auto& [chemin, etat] : avant)
            if (!apres.count(chemin))
                diff.push_back("-" + chemin);
        return diff;
    }

    QStringList titres() const {
        QStringList t;
        for (const auto& n : robot.notices())
            t << n.title;
        return t;
    }
    bool termine() const { return !recorded().endReasons.isEmpty(); }
    // Korvane's window asked to close for the update (after the question or with automatic
    // download), and Korvane started again once, minimised, as every ending but success does.
    ::testing::AssertionResult korvaneRelance() const {
        if (recorded().closedWindows != QStringList{QStringLiteral("Korvane")})
            return ::testing::AssertionFailure() << "Korvane's window was not asked to close";
        if (recorded().started.size() != 1)
            return ::testing::AssertionFailure()
                   << "Korvane started " << recorded().started.size() << " times";
        if (recorded().started[0].hostPath != krv() ||
            recorded().started[0].style != platform::WindowStyle::MinimizedFocus)
            return ::testing::AssertionFailure()
                   << "started: " << recorded().started[0].hostPath.toStdString();
        return ::testing::AssertionSuccess();
    }
    int requetes(const QString& chemin) const {
        return int(serveur.requests().filter(chemin).size());
    }
};

// gtest prints a vector of strings well; an empty one is the expected "nothing changed".
using Ecarts = std::vector<std::string>;

} // namespace faults
