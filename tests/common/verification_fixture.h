/*
 * Drives a whole update check through a real main window. A test loads the settings with normal()
 * or cle(), sets the version page with page(), then calls verifier() and looks at the window, the
 * recorded hooks and the server's requests. Both loaders point the settings at the fixture's own
 * HTTP server.
 */
#pragma once

#include "fenetre_fixture.h"
#include "http_server.h"
#include "notice_robot.h"
#include "transfer.h"
#include "verifier_maj.h"

#include <QTimer>

// A main window in normal or USB-key mode whose version page is served on loopback, with a
// clock the test sets and a robot that answers the notices.
struct Verification : FenetreFixture {
    testpeer::HttpServer serveur;
    NoticeRobot robot;
    QDateTime horloge{QDate(2026, 12, 16), QTime(10, 0)}; // a Wednesday

    // What the window showed when the check first let events run, right after the connection
    // choice.
    struct Instant {
        QStringList lignes;
        // -2 also marks that no snapshot has been taken yet; verifier() tests for it.
        int selection = -2;
        int acces = -1;
        QString proxy;
        int progression = -1;
    } instant;

    Verification() {
        // The hook reads horloge at each call, so a test can move the clock at any time; it
        // captures this, so the fixture must stay where it was built.
        platform::hooks().now = [this] { return horloge; };
        writeBytesFile(lecteur.root() + QStringLiteral("/ORBA/orba.exe"), "#!/bin/sh\n");
    }

    // `autres` is appended after the last setting, so it holds complete lines, each with its own
    // newline.
    fVerifMaj& normal(const QString& version = QStringLiteral("2 du 01/02/2008"),
                      const QString& autres = {}) {
        return charger(QStringLiteral("CléUSB=Non\nTitre=Korvane\nVersion=") + version +
                       QStringLiteral("\nCheminKRV=C:\\ORBA\\orba.exe\nPageHTMLVersion=") +
                       serveur.url(QStringLiteral("/version.htm")) +
                       QStringLiteral("\nFichierDeMiseAJour=") +
                       serveur.url(QStringLiteral("/maj.php?f=majkrv.zip")) + u'\n' + autres);
    }
    fVerifMaj& cle(const QString& versionCle, const QString& autres = {}) {
        // The key's drive and its version file are made before loading the settings that name E:\.
        const QString racine = lecteur.mapDrive(u'e');
        writeCp1252File(racine + QStringLiteral("/ORBA/VersionClé.txt"),
                        QStringLiteral("[Version]\nCléUSB=") + versionCle + u'\n');
        return charger(QStringLiteral("CléUSB=Oui\nModeUtil=DTE\nCheminCléUSB=E:\\\nTitre=Korvane\n"
                                      "Version=1 du 01/01/2006\nCheminKRV=C:\\ORBA\\orba.exe\n"
                                      "PageHTMLVersion=") +
                       serveur.url(QStringLiteral("/version.htm")) +
                       QStringLiteral("\nFichierDeMiseAJour=") +
                       serveur.url(QStringLiteral("/maj.php?f=majkrv.zip")) + u'\n' + autres);
    }

    void page(const QByteArray& corps, int statut = 200) {
        // The same path as the PageHTMLVersion address written by the loaders.
        serveur.serve(QStringLiteral("/version.htm"), corps, statut);
    }

    void verifier() {
        // A zero timer does not fire here but when events next run, which catches the window in
        // the middle of the check. Later calls keep the first snapshot, and the window may be gone
        // by the time the timer fires.
        QTimer::singleShot(0, [this] {
            if (instant.selection != -2 || !fenetre)
                return;
            instant.lignes = fenetre->journal().lignes();
            instant.selection = fenetre->journal().selection();
            instant.acces = inet.accessType();
            instant.proxy = inet.proxy();
            instant.progression = fenetre->progression();
        });
        // Dereferences the window, so one must have been loaded before.
        fenetre->show();
        VérifierMAJ(*fenetre, run, inet);
    }

    // The recording hook notes the reason without ending the process, so the test carries on and
    // can ask.
    bool termine() const { return !recorded().endReasons.isEmpty(); }
    int requetesArchive() const {
        // filter() matches part of the text, so "/maj.php?f=majkrv.zip" counts, query included.
        return int(serveur.requests().filter(QStringLiteral("/maj.php")).size());
    }
};
