/*
 * Checks how byte counts become French text and how the disk-full error uses that text. Amounts
 * round up unless asked to round down: 50020 bytes are 48.8 Ko, shown as 49 or 48. The unit
 * changes at 1000, not 1024, so 1000 Ko already reads "1,0 Mo".
 */
#include "runtime_error.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t Ko = 1024, Mo = Ko * Ko, Go = Ko * Mo;

TEST(AmountText, WholeKoThenOneDecimalRoundedTheWayAsked) {
    const struct {
        uint64_t bytes;
        bool down;
        const char* text;
    } cases[] = {
        {0, false, "0 Ko"},
        {1, false, "1 Ko"},
        {1, true, "0 Ko"},
        {50020, false, "49 Ko"},
        {50020, true, "48 Ko"},
        {999 * Ko, false, "999 Ko"},
        {1000 * Ko, false, "1,0 Mo"},
        {Mo + 1, false, "1,1 Mo"},
        {Mo + 1, true, "1,0 Mo"},
        {400 * Mo, false, "400,0 Mo"},
        {1000 * Mo, false, "1,0 Go"},
        {uint64_t(4.5 * double(Go)), false, "4,5 Go"},
        {5 * Go - 1, true, "4,9 Go"},
        {20000 * Go, false, "20000,0 Go"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(platform::amountText(c.bytes, c.down), QString::fromUtf8(c.text));
    }
}

TEST(NoRoom, IsAFullDiskThatSaysWhatItNeedsAndWhatIsFree) {
    try {
        // The need is rounded up and the free space down, so the message never promises too much
        // room: one byte over 1 Go still reads "1,0 Go" free, where rounding up would give "1,1".
        platform::raiseNoRoom(uint64_t(4.5 * double(Go)), Go + 1);
        FAIL() << "nothing raised";
    } catch (const platform::RuntimeError& e) {
        EXPECT_EQ(e.number(), platform::err::DiskFull);
        EXPECT_EQ(e.description(),
                  QString::fromUtf8("Disque plein : 4,5 Go nécessaires, 1,0 Go libres"));
    }
}

} // namespace
