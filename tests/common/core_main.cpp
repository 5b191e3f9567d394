// The main of the test binaries without windows: a QCoreApplication around GoogleTest, with
// the hooks that record the end of the program and the programs started instead of acting on
// them. Nothing here needs a window system.
#include "system.h"
#include "test_hooks.h"
#include "test_main.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (beginTests(argc, argv))
        return RUN_ALL_TESTS();
    QCoreApplication app(argc, argv);
    installTestHooks();
    return platform::endOfMain(RUN_ALL_TESTS());
}
