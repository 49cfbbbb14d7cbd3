#include "platform/Text.h"

#include <gtest/gtest.h>

TEST(TextTest, TrimsCutOnlyTheGivenBlanksAtTheirEnd) {
    struct Case {
        const char* text;
        const char* blanks;
        const char *both, *left, *right;
    };
    const Case cases[] = {
        {"", LineBlanks, "", "", ""},
        {" \t ", LineBlanks, "", "", ""},
        {" a b\t", LineBlanks, "a b", "a b\t", " a b"},
        {"\tx\r\n", LineBlanks, "x\r\n", "x\r\n", "\tx\r\n"},
        {"\tx\r\n", " \t\r\n", "x", "x\r\n", "\tx"},
        {"//dir//", "/", "dir", "dir//", "//dir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Trim(c.text, c.blanks), c.both);
        EXPECT_EQ(TrimLeft(c.text, c.blanks), c.left);
        EXPECT_EQ(TrimRight(c.text, c.blanks), c.right);
    }
}

TEST(TextTest, AsciiLowerLeavesOtherBytesAlone) {
    EXPECT_EQ(AsciiLower("RTSP://Host.BMP"), "rtsp://host.bmp");
    EXPECT_EQ(AsciiLower("\xC3\x84Z\xFF"), "\xC3\x84z\xFF");
}
