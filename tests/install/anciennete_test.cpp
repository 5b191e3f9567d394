#include "anciennete.h"

#include <gtest/gtest.h>

namespace {

TEST(Anciennete, DateFirstThenReleaseNumber) {
    const struct {
        const char* version;
        const char* autre;
        bool plusAncienne;
    } cas[] = {
        {"1 du 01/06/2024", "1 du 02/06/2024", true},
        {"9 du 31/12/2023", "1 du 01/01/2024", true}, // the date wins over the number
        {"1 du 02/06/2024", "1 du 01/06/2024", false},
        {"2 du 01/06/2024", "3 du 01/06/2024", true},
        {"3 du 01/06/2024", "2 du 01/06/2024", false},
        {"3 du 01/06/2024", "3 du 01/06/2024", false},
        {"2.9 du 01/06/2024", "2.10 du 01/06/2024", true}, // groups of digits, not text
        {"2.10 du 01/06/2024", "2.9 du 01/06/2024", false},
        {"2 du 01/06/2024", "2.1 du 01/06/2024", true},
        {"10 du 01/06/2024", "9 du 01/06/2024", false},
        {"Version 2 du 01/06/2024", "3 du 01/06/2024", true},
        // Without a number on one side, a day's releases cannot be ordered.
        {"du 01/06/2024", "3 du 01/06/2024", false},
        {"3 du 01/06/2024", "du 01/06/2024", false},
        {"99999999999999999999999 du 01/06/2024", "3 du 01/06/2024", false},
        // A date that cannot be read.
        {"2 du 31/02/2024", "1 du 01/01/2000", true},
        {"", "1 du 01/01/2000", true},
        {"1 du 01/01/2000", "", false},
        {"1 du 01/01/2000", "2 du 2024-06-01", false},
        {"", "", false},
    };
    for (const auto& k : cas)
        EXPECT_EQ(VersionPlusAncienne(QString::fromUtf8(k.version), QString::fromUtf8(k.autre)),
                  k.plusAncienne)
            << k.version << " / " << k.autre;
}

} // namespace
