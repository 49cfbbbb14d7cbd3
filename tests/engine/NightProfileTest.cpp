#include "engine/NightProfile.h"
#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int64_t TickMs = 400;

} // namespace

// Tick by tick at 400 ms: 'd' day, 'n' night, upper case where the profile switched this tick
// and '!' where the frame jumped between colour and grey at once. Shares in percent.
TEST(NightProfile, SwitchesAfterLastingGreyOrColourTickByTick) {
    struct {
        const char* what;
        std::vector<double> shares;
        const char* profile;
    } const cases[] = {
        {"colour", {10, 20, 30, 10}, "dddd"},
        {"infrared at dusk: grey from the 3rd tick",
         {10, 10, 97, 97, 97, 97, 97, 97, 97, 97, 97, 97, 97},
         "dd!dddddddNnn"},
        {"a grey scene for 2.8 s only", {10, 95, 95, 95, 95, 95, 95, 95, 10, 10}, "d!dddddd!d"},
        {"half grey keeps the profile", {10, 80, 80, 80, 80, 80, 80, 80, 80, 80}, "dddddddddd"},
        {"between breaks the streak",
         {95, 95, 95, 95, 95, 80, 95, 95, 95, 95, 95, 95, 95, 95, 95},
         "ddddddddddddddN"},
        {"colour comes back",
         {95, 95, 95, 95, 95, 95, 95, 95, 95, 5, 5, 5, 5, 5, 5, 5, 5, 5},
         "ddddddddN!nnnnnnnD"},
        {"one colourful car at night: no jump",
         {95, 95, 95, 95, 95, 95, 95, 95, 95, 60, 60, 95, 95},
         "ddddddddNnnnn"},
    };
    for (const auto& c : cases) {
        CNightProfile night;
        std::string profile;
        for (size_t k = 0; k < c.shares.size(); ++k) {
            const ENightSwitch change = night.Update(c.shares[k], int64_t(k) * TickMs);
            if (night.Jumped()) {
                profile += '!';
            } else if (change == ENightSwitch::ToNight) {
                profile += 'N';
            } else if (change == ENightSwitch::ToDay) {
                profile += 'D';
            } else {
                profile += night.Night() ? 'n' : 'd';
            }
        }
        EXPECT_EQ(profile, c.profile) << c.what;
    }
}

TEST(NightProfile, GreyShareOfFrames) {
    CTestFrame frame(40, 30, 24);
    for (int p = 0; p < 40 * 30; ++p) {
        // Grey with noise within the chroma margin on the left, colour on the right.
        frame.SetPixel24(p, uint8_t(100 + p % 7), uint8_t(104), uint8_t(p % 40 < 10 ? 98 : 180));
    }
    EXPECT_NEAR(GreyShare(24, frame.bits.data(), frame.info.biSizeImage), 25.0, 1.0);
    frame.Fill(77);
    EXPECT_DOUBLE_EQ(GreyShare(24, frame.bits.data(), frame.info.biSizeImage), 100.0);
    // 16-bit pixels: one level of 5 bits is 8 of 8 bits.
    CTestFrame words(20, 10, 16);
    for (int p = 0; p < 200; ++p) {
        words.SetWord(p, p % 2 == 0 ? uint16_t(12 << 10 | 12 << 5 | 13) : uint16_t(31 << 10 | 2));
    }
    EXPECT_DOUBLE_EQ(GreyShare(16, words.bits.data(), words.info.biSizeImage), 50.0);
    EXPECT_DOUBLE_EQ(GreyShare(24, frame.bits.data(), 0), 0.0);
}
