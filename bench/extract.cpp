// One extraction by the engine behind the program's Compresseur (archive::extractAll, the
// call Decompresser makes with the password of the user mode), into an existing folder.
//
//   bench_extract ARCHIVE DESTINATION [PASSWORD]
//
// Without PASSWORD the engine is given none, as for an archive that is not encrypted.
// The exit status is 0 when the engine returns result code 0.
#include "extraction.h"
#include "runtime_error.h"
#include "system.h"

#include <QCoreApplication>
#include <cstdio>
#include <optional>

int main(int argc, char** argv) {
    // As app/main.cpp does: the time zone read once, the allocator's settings.
    platform::beforeApplication();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 && args.size() != 4) {
        std::fprintf(stderr, "usage: %s ARCHIVE DESTINATION [PASSWORD]\n", argv[0]);
        return 2;
    }
    std::optional<QByteArray> password;
    if (args.size() == 4)
        password = QByteArray(argv[3]);
    try {
        const int16_t code = archive::extractAll(args[1], args[2], password);
        if (code != 0) {
            std::fprintf(stderr, "%s: result code %d\n", argv[0], int(code));
            return 1;
        }
    } catch (const platform::RuntimeError& e) {
        std::fprintf(stderr, "%s: error %d %s\n", argv[0], e.number(), qPrintable(e.description()));
        return 1;
    }
    return 0;
}
