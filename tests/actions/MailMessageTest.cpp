#include "net/MailMessage.h"
#include "actions/EventCopy.h"
#include "actions/FrameJpeg.h"
#include "net/MailAddress.h"
#include "tests/actions/JpegTestSupport.h"
#include "tests/actions/NotifyTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(MailAddressTest, OnlyBareAddressesThatCanGoIntoAHeaderAsTheyArePass) {
    const std::pair<const char*, bool> cases[] = {
        {"alice@example.org", true},
        {"first.last+tag@mail.example.co.uk", true},
        {"a@localhost", true},
        {"", false},
        {"alice", false},
        {"@example.org", false},
        {"alice@", false},
        {"Alice <alice@example.org>", false},
        {"alice@example.org\r\nBcc: eve@example.org", false},
        {"al ice@example.org", false},
        {"alice@exa mple.org", false},
        {"alice@@example.org", false},
        {"alice@example..org", false},
        {"alice@-example.org", false},
        {".alice@example.org", false},
        {"al..ice@example.org", false},
        {"\"alice\"@example.org", false},
        {"alice@example.org;", false},
        {"\xc3\xa9@example.org", false},
    };
    for (const auto& [address, valid] : cases) {
        EXPECT_EQ(IsValidMailAddress(address), valid) << address;
    }
    EXPECT_FALSE(IsValidMailAddress(std::string(65, 'a') + "@example.org"));
    EXPECT_FALSE(IsValidMailAddress("a@" + std::string(64, 'b') + ".org"));
}

TEST(MailAddressTest, ListsSplitAtSemicolonsAndCommas) {
    EXPECT_EQ(SplitMailAddresses(" a@x.org;b@y.org , c@z.org;;  ;"),
              (std::vector<std::string>{"a@x.org", "b@y.org", "c@z.org"}));
    EXPECT_TRUE(SplitMailAddresses("  ").empty());
}

TEST(MailMessageTest, Base64MatchesTheStandardVectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(
            CMailMessage::Base64(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()),
            encoded);
    }
}

TEST(MailMessageTest, HeaderTextHasNoLineBreakOfItsOwnAndEncodesWhatIsNotAscii) {
    EXPECT_EQ(CMailMessage::HeaderText("a\r\nBcc: x\ty\x7f"), "a  Bcc: x y ");
    // A long non-ASCII text: several encoded words on folded lines, each under 76
    // characters, none cutting a character in two.
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "\xc3\xa9t\xc3\xa9 ";
    }
    const std::string header = CMailMessage::HeaderText(text);
    std::string decoded;
    size_t start = 0;
    for (size_t end; start < header.size(); start = end) {
        end = header.find("\r\n ", start);
        const std::string word = header.substr(start, end - start);
        EXPECT_LE(word.size(), 75u);
        ASSERT_EQ(word.rfind("=?UTF-8?B?", 0), 0u) << word;
        ASSERT_EQ(word.substr(word.size() - 2), "?=");
        const std::vector<uint8_t> bytes = DecodeBase64(word.substr(10, word.size() - 12));
        const std::string part(bytes.begin(), bytes.end());
        EXPECT_NE(static_cast<unsigned char>(part[0]) & 0xC0, 0x80u) << "word starts mid-character";
        decoded += part;
        end = end == std::string::npos ? header.size() : end + 3;
    }
    EXPECT_EQ(decoded, text);
}

TEST(MailMessageTest, DateCarriesTheOffsetOfTheLocalTime) {
    std::tm time{};
    time.tm_year = 2001 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 2;
    time.tm_wday = 5;
    time.tm_hour = 9;
    time.tm_min = 5;
    time.tm_sec = 9;
    time.tm_gmtoff = -(5 * 3600 + 30 * 60);
    EXPECT_EQ(CMailMessage::DateText(time), "Fri, 02 Mar 2001 09:05:09 -0530");
    time.tm_gmtoff = 0;
    EXPECT_EQ(CMailMessage::DateText(time), "Fri, 02 Mar 2001 09:05:09 +0000");
}

TEST(MailMessageTest, TextLinesEndInCrLfAndAttachmentNamesStayQuotable) {
    CMailMessage message;
    message.strFrom = "a@x.org";
    message.aTo = {"b@y.org"};
    message.strId = "id";
    message.strText = "one\ntwo\r\nthree";
    message.aAttachments.push_back({"img\"0001\r\n.jpg", "image/jpeg", {1, 2, 3}});
    const std::string mail = message.Compose();
    EXPECT_NE(mail.find("\r\n\r\none\r\ntwo\r\nthree\r\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("filename=\"img_0001__.jpg\""), std::string::npos);
    EXPECT_EQ(mail.find("Cc:"), std::string::npos);
    for (size_t at = mail.find('\n'); at != std::string::npos; at = mail.find('\n', at + 1)) {
        ASSERT_EQ(mail[at - 1], '\r') << "bare line feed at " << at;
    }
}

// The in-process encoder takes both frame layouts; a 16-bit frame keeps its colours.
TEST(MailPictureTest, BothFrameDepthsEncodeUpright) {
    for (const int bitCount : {24, 16}) {
        SCOPED_TRACE(bitCount);
        const CTestFrame frame(bitCount);
        const CEventCopy copy = CEventCopy::From(frame.Event(ECause::Motion, 1, 0));
        std::vector<uint8_t> jpeg;
        ASSERT_TRUE(copy.EncodeJpeg(jpeg));
        CTempDir dir;
        WriteWholeFile(dir.File("p.jpg"), std::string(jpeg.begin(), jpeg.end()));
        const CDecodedJpeg picture = DecodeJpegFile(dir.File("p.jpg"));
        ASSERT_EQ(picture.width, CTestFrame::Width);
        EXPECT_GT(picture.Pixel(3, 1)[0], 200);                      // blue on top
        EXPECT_GT(picture.Pixel(3, CTestFrame::Height - 2)[2], 200); // red below
    }
}

TEST(MailPictureTest, FramesItCannotReadAreRefused) {
    const CTestFrame frame;
    std::vector<uint8_t> jpeg;
    EXPECT_FALSE(
        CFrameJpeg::Encode(frame.m_info, frame.m_aBits.data(), frame.m_aBits.size() - 1, jpeg));
    BITMAPINFOHEADER info = frame.m_info;
    info.biBitCount = 8;
    EXPECT_FALSE(CFrameJpeg::Encode(info, frame.m_aBits.data(), frame.m_aBits.size(), jpeg));
    info = frame.m_info;
    info.biHeight = -info.biHeight;
    EXPECT_FALSE(CFrameJpeg::Encode(info, frame.m_aBits.data(), frame.m_aBits.size(), jpeg));
    EXPECT_TRUE(jpeg.empty());
    CEvent noFrame;
    EXPECT_FALSE(CEventCopy::From(noFrame).EncodeJpeg(jpeg));
}

} // namespace
