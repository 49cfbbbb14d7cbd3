#include "tests/actions/ActionsTestSupport.h"
#include "tests/actions/JpegTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <set>

namespace {

namespace fs = std::filesystem;

using ImageStoreTest = EngineTest;

// "Only keep" count "images", "last".
void KeepLast(CCameraSettings& s, int32_t count) {
    s.m_bOnlyKeep = 1;
    s.m_bKeepFirst = 0;
    s.m_bKeepLast = 1;
    s.m_nKeepCount = count;
}

TEST_F(ImageStoreTest, DibOnlyEventsAreNumberedFromOne) {
    StoreEvents(3);
    EXPECT_EQ(m_engine.m_nSequence, 3);
    EXPECT_EQ(StoredFiles(),
              (std::set<std::string>{"img000001-00.dib", "img000002-00.dib", "img000003-00.dib"}));
    EXPECT_TRUE(m_platform.m_starts.empty());
}

TEST_F(ImageStoreTest, NameCarriesPrefixAndSourceAndJoinsDirectoryWithOneSeparator) {
    fs::create_directory(m_dir.File("store"));
    SetText(m_settings.m_szStoreDir, m_dir.File("store")); // no separator at the end
    SetText(m_settings.m_szNamePrefix, "cam");
    m_settings.m_nVideoSource = 7;
    m_source.m_nSource = 7;
    m_engine.m_nSequence = 1234566;
    StoreEvents(1);
    EXPECT_TRUE(fs::exists(m_dir.File("store/cam1234567-07.dib")));
}

TEST_F(ImageStoreTest, JpegOfAnEventIsPlacedByTheNextOne) {
    m_settings.m_bSaveDib = 0;
    m_settings.m_bSaveJpeg = 1;
    SetFrame(64, 48, 24);

    Paint(0, 0, 200); // event 1 is red
    StoreEvents(1);
    ASSERT_EQ(m_platform.m_starts.size(), 1u);
    EXPECT_EQ(m_platform.m_starts[0],
              std::make_pair(std::string("jcv.exe"), std::string("temp.bmp")));
    EXPECT_TRUE(fs::exists("temp.bmp"));
    ASSERT_TRUE(WaitForFile("temp.jpg")) << "converter did not run";
    EXPECT_FALSE(fs::exists(m_dir.File("img000001-00.jpg")));
    const ino_t first = FileInode("temp.jpg");
    const ino_t firstInput = FileInode("temp.bmp");

    Paint(200, 0, 0); // event 2 is blue
    StoreEvents(1);
    // A new "temp.bmp" replaces the old one whole: a conversion still reading the old one
    // keeps it intact.
    EXPECT_NE(FileInode("temp.bmp"), firstInput);
    const CDecodedJpeg placed = DecodeJpegFile(m_dir.File("img000001-00.jpg"));
    ASSERT_EQ(placed.width, 64);
    EXPECT_EQ(placed.height, 48);
    EXPECT_GT(placed.Pixel(32, 24)[2], 150); // the picture of event 1
    EXPECT_LT(placed.Pixel(32, 24)[0], 50);
    EXPECT_FALSE(fs::exists(m_dir.File("img000002-00.jpg")));
    // The conversion of event 2 ends before the directory goes.
    EXPECT_TRUE(WaitUntil([&] { return FileInode("temp.jpg") != first; }));
}

TEST_F(ImageStoreTest, RetentionKeepsTheFirstOrTheLastThree) {
    struct Case {
        int32_t first;
        std::set<int> kept;
        int32_t purgedUpTo;
    };
    for (const Case& c : {Case{1, {1, 2, 3}, 0}, Case{0, {4, 5, 6}, 3}}) {
        CTempDir dir;
        SetText(m_settings.m_szStoreDir, dir.Path());
        m_engine.m_nSequence = 0;
        m_engine.m_nPurgedUpTo = 0;
        m_settings.m_bSaveBmp = 1;
        m_settings.m_bOnlyKeep = 1;
        m_settings.m_nKeepCount = 3;
        m_settings.m_bKeepFirst = c.first;
        m_settings.m_bKeepLast = 1 - c.first;
        // A JPEG of each event as the converter would have placed it.
        for (int event = 1; event <= 6; ++event) {
            WriteWholeFile(dir.File("img00000" + std::to_string(event) + "-00.jpg"), "x");
        }
        StoreEvents(6);

        std::set<std::string> expected;
        for (int event = 1; event <= 6; ++event) {
            const std::string stem = "img00000" + std::to_string(event) + "-00";
            if (c.kept.count(event)) {
                expected.insert({stem + ".bmp", stem + ".dib", stem + ".jpg"});
            } else if (c.first == 1) {
                expected.insert(stem + ".jpg"); // "first" deletes nothing
            }
        }
        std::set<std::string> stored;
        for (const auto& entry : fs::directory_iterator(dir.Path())) {
            stored.insert(entry.path().filename().string());
        }
        EXPECT_EQ(stored, expected) << "first=" << c.first;
        EXPECT_EQ(m_engine.m_nSequence, 6);
        EXPECT_EQ(m_engine.m_nPurgedUpTo, c.purgedUpTo);
    }
}

TEST_F(ImageStoreTest, LastRuleKeepsTheNewestWhenTheCountChangesBetweenEvents) {
    struct Phase {
        int32_t keep;
        int events;
        std::set<std::string> stored; // after the phase
    };
    const auto dibs = [](std::initializer_list<int> events) {
        std::set<std::string> names;
        for (const int event : events) {
            char name[32];
            std::snprintf(name, sizeof name, "img%06d-00.dib", event);
            names.insert(name);
        }
        return names;
    };
    const Phase phases[] = {
        {5, 6, dibs({2, 3, 4, 5, 6})},
        {2, 1, dibs({6, 7})}, // lowered: 2 to 5 go at once
        {4, 2, dibs({6, 7, 8, 9})},
        {1, 1, dibs({10})},
        {0, 1, dibs({11})}, // a hand-edited count below 1 still writes the event
    };
    for (const Phase& phase : phases) {
        KeepLast(m_settings, phase.keep);
        StoreEvents(phase.events);
        EXPECT_EQ(StoredFiles(), phase.stored) << "keep " << phase.keep;
    }
}

TEST_F(ImageStoreTest, LastRuleOfOneKeepsOneImageOfEachFormat) {
    // The JPEG of an event arrives at the next one, after that event's purge.
    m_settings.m_bSaveJpeg = 1;
    KeepLast(m_settings, 1);
    for (int event = 1; event <= 4; ++event) {
        const ino_t converted = FileInode("temp.jpg");
        StoreEvents(1);
        ASSERT_TRUE(WaitUntil([&] { return FileInode("temp.jpg") != converted; })) << event;
    }
    EXPECT_EQ(StoredFiles(), (std::set<std::string>{"img000003-00.jpg", "img000004-00.dib",
                                                    "temp.bmp", "temp.jpg"}));
}

TEST_F(ImageStoreTest, FreeSpaceGuardOfTheCurrentDirectory) {
    struct Case {
        uint64_t freeBytes;
        bool known;
        bool written;
    };
    m_settings.m_bLeaveFree = 1;
    m_settings.m_dLeaveMegabytes = 5.0;
    const Case cases[] = {
        {1000000000ull, true, true},    // 1000 MB
        {4000000ull, true, false},      // 4 MB
        {5000000ull, true, false},      // exactly the amount to leave
        {5000001ull, true, true},       // just above it
        {8000000000000ull, true, true}, // beyond 32 bits
        {0, false, true},               // unknown: recording goes on
    };
    for (const Case& c : cases) {
        m_platform.m_freeBytes = c.freeBytes;
        m_platform.m_bFreeSpaceKnown = c.known;
        m_platform.m_freeSpacePaths.clear();
        m_engine.m_nSequence = 0;
        fs::remove(m_dir.File("img000001-00.dib"));
        StoreEvents(1);
        EXPECT_EQ(fs::exists(m_dir.File("img000001-00.dib")), c.written) << c.freeBytes;
        EXPECT_EQ(m_platform.m_freeSpacePaths, std::vector<std::string>{"."});
    }
}

// The file layout: 14-byte file header, the driver's header, the filtered pixels.
void ExpectBitmapFile(const std::string& content, const BITMAPINFOHEADER& info,
                      const std::vector<uint8_t>& work, uint32_t pixelBytes) {
    ASSERT_EQ(content.size(), 14 + 40 + pixelBytes);
    BITMAPFILEHEADER header;
    std::memcpy(&header, content.data(), sizeof header);
    EXPECT_EQ(content.substr(0, 2), "BM");
    EXPECT_EQ(+header.bfSize, content.size());
    EXPECT_EQ(+header.bfReserved1, 0);
    EXPECT_EQ(+header.bfReserved2, 0);
    EXPECT_EQ(+header.bfOffBits, 54u);
    EXPECT_EQ(content.substr(14, 40), std::string(reinterpret_cast<const char*>(&info), 40));
    EXPECT_EQ(content.substr(54),
              std::string(reinterpret_cast<const char*>(work.data()), pixelBytes));
}

TEST_F(ImageStoreTest, BmpAndDibHoldTheSameBitmapFile) {
    m_settings.m_bSaveBmp = 1;
    m_source.m_info.biXPelsPerMeter = 2835; // the driver's header goes out unchanged
    StoreEvents(1);
    const std::string bmp = ReadWholeFile(m_dir.File("img000001-00.bmp"));
    const std::string dib = ReadWholeFile(m_dir.File("img000001-00.dib"));
    EXPECT_EQ(bmp, dib);
    ExpectBitmapFile(bmp, m_source.m_info, m_engine.m_pWorkBits, 32 * 16 * 3);
}

TEST_F(ImageStoreTest, SixteenBitGreyFrameIsStoredAsSixteenBits) {
    SetFrame(8, 4, 16);
    auto* words = reinterpret_cast<uint16_t*>(m_engine.m_pWorkBits.data());
    for (uint16_t i = 0; i < 32; ++i) {
        const uint16_t level = i % 32;
        words[i] = static_cast<uint16_t>(level | level << 5 | level << 10);
    }
    StoreEvents(1);
    const std::string dib = ReadWholeFile(m_dir.File("img000001-00.dib"));
    ExpectBitmapFile(dib, m_source.m_info, m_engine.m_pWorkBits, 64);
    BITMAPINFOHEADER stored;
    std::memcpy(&stored, dib.data() + 14, sizeof stored);
    EXPECT_EQ(+stored.biBitCount, 16);
}

TEST_F(ImageStoreTest, PixelsNeverComeFromBeyondTheWorkBuffer) {
    m_source.m_info.biSizeImage = uint32_t(m_engine.m_pWorkBits.size()) + 100000;
    StoreEvents(1);
    ExpectBitmapFile(ReadWholeFile(m_dir.File("img000001-00.dib")), m_source.m_info,
                     m_engine.m_pWorkBits, uint32_t(m_engine.m_pWorkBits.size()));
}

TEST_F(ImageStoreTest, NoFormatBlockWritesNothingButTheEventCounts) {
    m_settings.m_bSaveBmp = 1;
    m_settings.m_bSaveJpeg = 1;
    struct Case {
        const char* what;
        bool hasFrame;
        bool hasSourceTable;
        uint32_t biSize;
    };
    for (const Case& c :
         {Case{"no frame", false, true, 40}, Case{"no source table", true, false, 40},
          Case{"unknown header size", true, true, 124}}) {
        m_source.m_bHasFrame = c.hasFrame;
        m_source.m_info.biSize = c.biSize;
        m_engine.m_pMainFrame = c.hasSourceTable ? &m_source : nullptr;
        m_engine.m_nSequence = 0;
        StoreEvents(2);
        EXPECT_EQ(m_engine.m_nSequence, 2);
        EXPECT_TRUE(StoredFiles().empty()) << c.what;
        EXPECT_TRUE(m_platform.m_starts.empty()) << c.what;
    }
}

TEST_F(ImageStoreTest, UnwritableFileIsSkippedAndTheEventGoesOn) {
    // A directory in the way of the DIB file.
    fs::create_directory(m_dir.File("img000001-00.dib"));
    m_settings.m_bSaveBmp = 1;
    EXPECT_EQ(m_engine.WriteBitmapFile(m_dir.File("img000001-00.dib"), &m_source.m_info), 0);
    StoreEvents(2);
    EXPECT_TRUE(fs::exists(m_dir.File("img000001-00.bmp")));
    EXPECT_TRUE(fs::exists(m_dir.File("img000002-00.dib")));
}

} // namespace
