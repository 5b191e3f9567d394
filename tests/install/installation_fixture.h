#pragma once

#include "compresseur.h"
#include "demarrage.h"
#include "fenetre_fixture.h"
#include "fixtures.h"
#include "http_server.h"
#include "moteur_zip.h"
#include "notice_robot.h"
#include "vue_enregistreuse.h"

#include <QDir>
#include <QTemporaryDir>

#include <map>

// A main window in normal mode (Korvane installed on a Wine-style C: drive) or in USB-key mode
// (the key on drive E:), an update served on loopback, a private temporary folder, and a robot
// that answers the notices; or, for the steps that need no window, the recording view.
struct Installation : ::testing::Test, FenetreFixture {
    testpeer::HttpServer serveur;
    NoticeRobot robot;
    VueEnregistreuse vue;
    QTemporaryDir temporaire; // the run's temporary folder ($TMPDIR)
    QTemporaryDir travail;    // where the archives are made
    // Set once the folders above exist, so that they are not made inside it.
    ScopedEnv tmpdir{"TMPDIR", QFile::encodeName(temporaire.path())};
    QString cle; // host folder of drive E:, in USB-key mode

    const QString CheminKRV = QStringLiteral("C:\\Program Files\\ORBA\\orba.exe");
    const QDateTime dateAncienne{QDate(2006, 1, 1), QTime(12, 0, 0)};
    const QDateTime dateNouvelle{QDate(2006, 2, 1), QTime(12, 0, 0)};

    ~Installation() { remplacerMoteurZip({}); }

    // Host path of a file of drive C:.
    QString surC(const QString& relatif) const { return lecteur.root() + u'/' + relatif; }
    QString krv() const { return surC(QStringLiteral("Program Files/ORBA/orba.exe")); }
    QString bak() const { return surC(QStringLiteral("Program Files/ORBA/orba.bak")); }
    QString fichierVersionCle() const { return cle + QString::fromUtf8("/ORBA/VersionClé.txt"); }

    void installerKorvane() {
        fixtures::writeFile(krv(), "ancien exe", dateAncienne, 0755);
        fixtures::writeFile(surC(QStringLiteral("Program Files/ORBA/lisez-moi.txt")),
                            "ancien texte", dateAncienne);
    }

    QString adresse(const QString& chemin = QStringLiteral("/maj.php?fichier=majkrv.zip")) const {
        return serveur.url(chemin);
    }

    fVerifMaj& normal(const QString& adresseMaj, const QString& autres = {}) {
        fVerifMaj& f = charger(
            QStringLiteral("CléUSB=Non\nTitre=Korvane\nVersion=1 du 01/01/2006\nCheminKRV=") +
            CheminKRV + QStringLiteral("\nFichierDeMiseAJour=") + adresseMaj + u'\n' + autres);
        f.show();
        return f;
    }
    // Normal mode read by the start alone, with the recording view and no window.
    void normalSansFenetre(const QString& adresseMaj) {
        ASSERT_TRUE(Demarrer(
            vue, run,
            lancement(
                QStringLiteral("CléUSB=Non\nTitre=Korvane\nVersion=1 du 01/01/2006\nCheminKRV=") +
                CheminKRV + QStringLiteral("\nFichierDeMiseAJour=") + adresseMaj + u'\n')));
    }
    fVerifMaj& usb(const QString& modeUtil, const QString& adresseMaj) {
        cle = lecteur.mapDrive(u'e');
        writeCp1252File(fichierVersionCle(), QStringLiteral("[Version]\nCléUSB=1 du 01/01/2006\n"));
        fixtures::writeFile(cle + QStringLiteral("/ORBA/orba.exe"), "ancien exe", dateAncienne,
                            0755);
        fVerifMaj& f =
            charger(QStringLiteral("CléUSB=Oui\nModeUtil=") + modeUtil +
                    QStringLiteral("\nCheminCléUSB=E:\\\nTitre=Korvane\nVersion=1 du 01/01/2006\n"
                                   "CheminKRV=") +
                    CheminKRV + QStringLiteral("\nFichierDeMiseAJour=") + adresseMaj + u'\n');
        f.show();
        return f;
    }

    // An archive made by Info-ZIP from these files (relative path -> content), each dated `date`.
    QString archive(const std::map<QString, QByteArray>& fichiers,
                    const std::optional<QByteArray>& motDePasse, const QDateTime& date,
                    const QString& nom = QStringLiteral("majkrv.zip")) {
        const QString source = travail.filePath(QStringLiteral("source-") + nom);
        QDir(source).removeRecursively();
        QStringList membres;
        for (const auto& [chemin, contenu] : fichiers) {
            fixtures::writeFile(source + u'/' + chemin, contenu, date);
            membres << chemin;
        }
        const QString zip = travail.filePath(nom);
        fixtures::zipWithPassword(source, membres, zip, motDePasse);
        return zip;
    }
    // The usual update of Korvane on drive C:.
    QString miseAJour(const std::optional<QByteArray>& motDePasse, const QDateTime& date) {
        return archive(
            {{QStringLiteral("Program Files/ORBA/orba.exe"), "nouvel exe"},
             {QStringLiteral("Program Files/ORBA/lisez-moi.txt"), "nouveau texte"},
             {QString::fromUtf8("Program Files/ORBA/Données/modèle.txt"), "nouveau modèle"}},
            motDePasse, date);
    }
    void publier(const QString& zip, const QString& chemin = QStringLiteral("/maj.php")) {
        serveur.serveFile(chemin, zip, "application/zip");
    }

    QStringList lignes() const { return fenetre->journal().lignes(); }
    QStringList restesTemporaires() const {
        return QDir(temporaire.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};

// "qW7rTz4Lp9!€", "KM€xRtu284Qvw", "Hq7€wLm3zR5Kp" and "Zu€4nPèy72sMdV" as Windows-1252 bytes,
// written out so that the program's own encoding is checked against them.
inline const QByteArray kMotNormal("qW7rTz4Lp9!\x80");
inline const QByteArray kMotDTE("KM\x80xRtu284Qvw");
inline const QByteArray kMotFormateur("Hq7\x80wLm3zR5Kp");
inline const QByteArray kMotORBA("Zu\x80"
                                 "4nP\xE8y72sMdV");
