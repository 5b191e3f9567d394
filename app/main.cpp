#include "demarrage.h"
#include "fproxy.h"
#include "fverifmaj.h"
#include "recuperation.h"
#include "system.h"
#include "verifier_maj.h"

#include <QApplication>

int main(int argc, char** argv) {
    platform::beforeApplication();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("MajKRV"));

    // The window is the view of the check and of the installation it may start.
    fVerifMaj fenetre;
    fenetre.setVerification([&fenetre] { VérifierMAJ(fenetre); });
    fenetre.setParametrageConnexion([&fenetre] { OuvrirParametresConnexion(&fenetre); });
    fenetre.setRecuperation([&fenetre] { RecupererInstallations(fenetre); });
    if (!fenetre.Charger(platform::commandLineText()))
        return 0;
    fenetre.show();
    return app.exec();
}
