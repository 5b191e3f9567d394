// A process of its own for the tests that end an extraction where it would hurt most:
//
//   test-archive-extract ARCHIVE DESTINATION REGISTRY PROGRAMFOLDER
//
// extracts the (unencrypted) archive as the program does, the registry of commits under way
// kept, its run log (where the pause points are told) in PROGRAMFOLDER, and prints the result
// code. MAJKRV_PAUSE_AT stops it at a point for the test to kill it.
#include "extraction.h"
#include "system.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fputs("usage: test-archive-extract ARCHIVE DESTINATION REGISTRY PROGRAMFOLDER\n",
                   stderr);
        return 2;
    }
    const QString programFolder = args[4];
    platform::hooks().programFolder = [programFolder] { return programFolder; };
    archive::Limits limits;
    limits.registry = args[3];
    const int16_t code = archive::extractAll(args[1], args[2], std::nullopt, limits);
    std::printf("%d\n", int(code));
    return 0;
}
