// MajKRV's own start, as app/main.cpp does it (the same calls in the same order), quitting once
// the main window has painted.
#include "demarrage.h"
#include "first_paint.h"
#include "fproxy.h"
#include "fverifmaj.h"
#include "system.h"
#include "transfer.h"
#include "valeurs_run.h"
#include "verifier_maj.h"

#include <QApplication>

int main(int argc, char** argv) {
    // As app/main.cpp does: the time zone read once, the allocator's settings.
    platform::beforeApplication();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("MajKRV"));

    ValeursRun run;
    platform::Transfer inet;
    inet.setObjectName(QStringLiteral("Inet1"));
    fVerifMaj fenetre(run);
    fenetre.montrerEtats(inet);
    fenetre.setVerification([&fenetre, &run, &inet] { VérifierMAJ(fenetre, run, inet); });
    fenetre.setParametrageConnexion([&fenetre] { OuvrirParametresConnexion(&fenetre); });
    if (!fenetre.Charger(LigneDeCommande(app.arguments().mid(1))))
        return 1;
    QuitOnFirstPaint quit;
    fenetre.installEventFilter(&quit);
    fenetre.show();
    return app.exec();
}
