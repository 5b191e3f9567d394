// The main of every test binary: a QApplication (offscreen unless the test sets another
// platform) around GoogleTest, with hooks that record the end of the program, the programs
// started and the plain message boxes instead of acting on them.
#include "test_hooks.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    ::testing::InitGoogleTest(&argc, argv);
    if (listing)
        return RUN_ALL_TESTS();
    // Transfers with the default access type follow libcurl's proxy environment; an inherited
    // proxy would send the tests' loopback fetches off this machine.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
        qunsetenv(name);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    installTestHooks();
    return RUN_ALL_TESTS();
}
