/*
 * Gives ConvertirHeure texts in many forms: an accepted one must yield the exact time, a refused
 * one no value at all.
 */
#include "heure.h"

#include <gtest/gtest.h>

namespace {

struct CasHeure {
    const char* texte;
    bool accepte;
    // Rows for refused texts leave these at zero, since no time is compared for them.
    int h = 0, m = 0, s = 0;
};

class ConvertirHeureTest : public ::testing::TestWithParam<CasHeure> {};

TEST_P(ConvertirHeureTest, AcceptsOnlyTimesOfDay) {
    const CasHeure& c = GetParam();
    const auto heure = ConvertirHeure(QString::fromUtf8(c.texte));
    // Asserted, so that an unexpected refusal stops the test before the empty optional is read.
    ASSERT_EQ(heure.has_value(), c.accepte) << c.texte;
    if (c.accepte) {
        EXPECT_EQ(*heure, QTime(c.h, c.m, c.s)) << c.texte;
    }
}

// The hour may have one digit but the minutes need two. Final newlines have rows of their own
// because a pattern ending in $ would let them through.
INSTANTIATE_TEST_SUITE_P(
    Formes, ConvertirHeureTest,
    ::testing::Values(CasHeure{"07:30", true, 7, 30, 0}, CasHeure{"7:30", true, 7, 30, 0},
                      CasHeure{"00:00", true, 0, 0, 0}, CasHeure{"23:59", true, 23, 59, 0},
                      CasHeure{"18:00:59", true, 18, 0, 59}, CasHeure{"24:00", false},
                      CasHeure{"12:60", false}, CasHeure{"12:5", false},
                      CasHeure{"12:30:60", false}, CasHeure{"123:00", false}, CasHeure{"", false},
                      CasHeure{"abc", false}, CasHeure{"12h30", false}, CasHeure{" 07:30", false},
                      CasHeure{"07:30 ", false}, CasHeure{"07:30\n", false},
                      CasHeure{"8:05\n", false}, CasHeure{"-1:30", false},
                      CasHeure{"07:30:", false}, CasHeure{"٠٧:٣٠", false}));

} // namespace
