// A whole update through the program's own code: the main window loaded from a launch settings
// file, the check button clicked, then the check, the download, the backup, the extraction, the
// date check and the clean-up exactly as a user's run does them, up to the end of the program.
//
//   bench_update PROGRAM_FOLDER LAUNCH_FILE
//
// PROGRAM_FOLDER holds vz.ini (automatic download ticked) and MajKRV.ini. Only what would reach
// outside the run is replaced: Korvane's window is not asked to close, Korvane is not started
// (and its window counts as shown at once, so that the success notice does not wait for it),
// the connection state is taken as online (the server is on loopback), and the notices are
// closed as soon as they open. The exit status says whether the update succeeded.
#include "fproxy.h"
#include "fverifmaj.h"
#include "system.h"
#include "system_message_box.h"
#include "transfer.h"
#include "valeurs_run.h"
#include "verifier_maj.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // As app/main.cpp does: the time zone read once, the allocator's settings.
    platform::beforeApplication();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("MajKRV"));
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: %s PROGRAM_FOLDER LAUNCH_FILE\n", argv[0]);
        return 2;
    }

    ValeursRun run;
    auto& hooks = platform::hooks();
    const QString programFolder = args[1];
    hooks.programFolder = [programFolder] { return programFolder; };
    hooks.connected = [] { return true; };
    hooks.closeWindow = [](const QString&) {};
    hooks.beep = [] {};
    hooks.startProgram = [](const QString&, platform::WindowStyle) { return true; };
    hooks.windowShown = [](const QString&) { return true; };
    setSystemMessageBoxHook([](const QString& text, const QString& title) {
        std::fprintf(stderr, "message: %s: %s\n", qPrintable(title), qPrintable(text));
    });
    hooks.endProgram = [&run](const QString& reason) {
        const int16_t echec = run.EchecMaj;
        std::fprintf(stderr, "end: %s, EchecMaj %d\n", qPrintable(reason), int(echec));
        std::fflush(stderr);
        std::_Exit(echec == 0 ? 0 : 1);
    };

    // Every notice is answered by the system close command as soon as it is shown: the final
    // report, and the question of the date check, which then keeps the new file.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    answer.start(1);

    platform::Transfer inet;
    inet.setObjectName(QStringLiteral("Inet1"));
    fVerifMaj fenetre(run);
    fenetre.montrerEtats(inet);
    fenetre.setVerification([&fenetre, &run, &inet] { VérifierMAJ(fenetre, run, inet); });
    fenetre.setParametrageConnexion([&fenetre] { OuvrirParametresConnexion(&fenetre); });
    if (!fenetre.Charger(args[2]))
        return 1;
    fenetre.show();
    QTimer::singleShot(0, &fenetre, [&fenetre, &run] {
        auto* button = fenetre.findChild<QPushButton*>(QStringLiteral("Command1"));
        if (!button) {
            std::fprintf(stderr, "no check button\n");
            std::_Exit(3);
        }
        // The check runs inside the click; coming back means the window stayed open.
        button->click();
        std::fprintf(stderr, "the check ended without an update (EchecMaj %d)\n",
                     int(run.EchecMaj));
        std::_Exit(1);
    });
    // Never hang a benchmark run.
    QTimer::singleShot(300'000, [] {
        std::fprintf(stderr, "no end after 300 s\n");
        std::_Exit(4);
    });
    return app.exec();
}
