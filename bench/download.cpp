// One download by the program's transfer component, written to a file as it arrives.
//
//   bench_download URL FILE [PROXY]     PROXY "address:port" uses access type 2
#include "runtime_error.h"
#include "system.h"
#include "transfer.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    // As app/main.cpp does: the time zone read once, the allocator's settings.
    platform::beforeApplication();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 && args.size() != 4) {
        std::fprintf(stderr, "usage: %s URL FILE [PROXY]\n", argv[0]);
        return 2;
    }
    platform::Transfer transfer;
    if (args.size() == 4) {
        transfer.setAccessType(platform::Transfer::NamedProxy);
        transfer.setProxy(args[3]);
    } else {
        transfer.setAccessType(platform::Transfer::Direct);
    }
    try {
        transfer.openUrl(args[1], args[2]);
    } catch (const platform::RuntimeError& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], qPrintable(e.description()));
        return 1;
    }
    return 0;
}
