// One extraction by the program's Compresseur, the way the update calls it: Decompresser with
// the destination and the archive, the password taken from MajKRV.ini for the normal mode.
//
//   bench_extract PROGRAM_FOLDER ARCHIVE DESTINATION
//
// The exit status is 0 when EchecMaj says the extraction succeeded. A notice (a failure) is
// closed as soon as it opens and its text goes to stderr through the run log's message hook.
#include "compresseur.h"
#include "fverifmaj.h"
#include "system.h"
#include "valeurs_run.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: %s PROGRAM_FOLDER ARCHIVE DESTINATION\n", argv[0]);
        return 2;
    }
    const QString programFolder = args[1];
    platform::hooks().programFolder = [programFolder] { return programFolder; };
    platform::hooks().beep = [] {};

    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            std::fprintf(stderr, "notice: %s\n", qPrintable(modal->windowTitle()));
            modal->close();
        }
    });
    answer.start(1);

    fVerifMaj fenetre;  // the journal that Decompresser reports to
    run().EchecMaj = -1;
    Decompresser(args[3], args[2]);
    if (run().EchecMaj != 0) {
        std::fprintf(stderr, "%s: extraction failed\n", argv[0]);
        return 1;
    }
    return 0;
}
