#include "demarrage.h"
#include "fproxy.h"
#include "fverifmaj.h"
#include "reprise.h"
#include "verifier_maj.h"

#include <QApplication>

int main(int argc, char** argv) {
    // Without TZ, glibc reads /etc/localtime again at every date conversion, under a lock that
    // the extraction's workers would queue on (libzip converts a date for each entry).
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("MajKRV"));

    // The window is the view of the check and of the installation it may start.
    fVerifMaj fenetre;
    fenetre.setVerification([&fenetre] { VérifierMAJ(fenetre); });
    fenetre.setParametrageConnexion([&fenetre] { OuvrirParametresConnexion(&fenetre); });
    fenetre.setReprise([&fenetre] { ReprendreInstallations(fenetre); });
    if (!fenetre.Charger(LigneDeCommande(app.arguments().mid(1))))
        return 0;
    fenetre.show();
    return app.exec();
}
