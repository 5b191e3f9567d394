#pragma once

#include "demarrage.h"
#include "http_server.h"
#include "test_env.h"
#include "test_hooks.h"
#include "transfer.h"
#include "valeurs_run.h"
#include "verifier_maj.h"
#include "vue_enregistreuse.h"

#include <QDateTime>
#include <gtest/gtest.h>

// A check run on the recording view, without a window, on values of the run of its own: the
// launch settings are read by the start as the window's load does, the version page is served on
// loopback, the clock is the test's, and the questions take the answers queued on the view.
struct VerificationEnregistree {
    TestProgramFolder programme;
    WineDrive lecteur;
    ValeursRun run;
    testpeer::HttpServer serveur;
    platform::Transfer inet;
    VueEnregistreuse vue;
    QDateTime horloge{QDate(2026, 12, 16), QTime(10, 0)}; // a Wednesday

    VerificationEnregistree() {
        resetRecorded();
        platform::hooks().programFolder = [this] { return programme.path(); };
        platform::hooks().now = [this] { return horloge; };
        writeBytesFile(lecteur.root() + QStringLiteral("/ORBA/orba.exe"), "#!/bin/sh\n");
    }
    ~VerificationEnregistree() { resetRecorded(); }

    // The start on a launch settings file of these lines under [MajKRV].
    void demarrer(const QString& lignes) {
        const QString chemin = programme.file(QStringLiteral("lancement.ini"));
        writeCp1252File(chemin, QStringLiteral("[MajKRV]\n") + lignes);
        ASSERT_TRUE(Demarrer(vue, run, chemin));
    }
    QString adresses() const {
        return QStringLiteral("PageHTMLVersion=") + serveur.url(QStringLiteral("/version.htm")) +
               QStringLiteral("\nFichierDeMiseAJour=") +
               serveur.url(QStringLiteral("/maj.php?f=majkrv.zip")) + u'\n';
    }
    void normal(const QString& version = QStringLiteral("2 du 01/02/2008")) {
        demarrer(QStringLiteral("CléUSB=Non\nTitre=Korvane\nVersion=") + version +
                 QStringLiteral("\nCheminKRV=C:\\ORBA\\orba.exe\n") + adresses());
    }
    void cle(const QString& versionCle) {
        const QString racine = lecteur.mapDrive(u'e');
        writeCp1252File(racine + QStringLiteral("/ORBA/VersionClé.txt"),
                        QStringLiteral("[Version]\nCléUSB=") + versionCle + u'\n');
        demarrer(QStringLiteral("CléUSB=Oui\nModeUtil=DTE\nCheminCléUSB=E:\\\nTitre=Korvane\n"
                                "Version=1 du 01/01/2006\nCheminKRV=C:\\ORBA\\orba.exe\n") +
                 adresses());
    }
    void page(const QByteArray& corps, int statut = 200) {
        serveur.serve(QStringLiteral("/version.htm"), corps, statut);
    }

    void verifier() { VérifierMAJ(vue, run, inet); }

    bool termine() const { return !recorded().endReasons.isEmpty(); }
    int requetesArchive() const {
        return int(serveur.requests().filter(QStringLiteral("/maj.php")).size());
    }
};
