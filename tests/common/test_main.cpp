/*
 * Readies GoogleTest and the environment for a test binary.
 */
#include "test_main.h"

#include <QtGlobal>
#include <gtest/gtest.h>

#include <cstring>

bool beginTests(int& argc, char** argv) {
    bool listing = false;
    // Scanned before InitGoogleTest, which removes the flags it recognises from argv.
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    ::testing::InitGoogleTest(&argc, argv);
    if (listing)
        return true;
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
        qunsetenv(name);
    return false;
}
