#include "demarrage.h"
#include "fproxy.h"
#include "fverifmaj.h"
#include "recuperation.h"
#include "system.h"
#include "transfer.h"
#include "valeurs_run.h"
#include "verifier_maj.h"

#include <QApplication>

int main(int argc, char** argv) {
    platform::beforeApplication();
    QApplication app(argc, argv);
    platform::setUpApplicationFont();
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("MajKRV"));

    // The values of the run and the transfer of the check and of the installation it may start;
    // the window is their view and shows the transfer's states.
    ValeursRun run;
    platform::Transfer inet;
    inet.setObjectName(QStringLiteral("Inet1"));
    fVerifMaj fenetre(run);
    fenetre.montrerEtats(inet);
    fenetre.setVerification([&fenetre, &run, &inet] { VérifierMAJ(fenetre, run, inet); });
    fenetre.setParametrageConnexion([&fenetre] { OuvrirParametresConnexion(&fenetre); });
    fenetre.setRecuperation([&fenetre] { RecupererInstallations(fenetre); });
    if (!fenetre.Charger(platform::commandLineText()))
        return 0;
    fenetre.show();
    return app.exec();
}
