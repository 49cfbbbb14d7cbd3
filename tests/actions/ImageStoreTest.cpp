#include "actions/ActionChain.h"
#include "platform/Folders.h"
#include "tests/MountNamespace.h"
#include "tests/actions/ActionsTestSupport.h"
#include "tests/actions/JpegTestSupport.h"
#include "tests/actions/PatternSource.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

class ImageStoreTest : public EngineTest {
protected:
    // A stored file's path as the store names it: the folder setting, one separator, the name.
    std::string StoredPath(const std::string& name) const {
        return JoinPath(m_settings.m_szStoreDir, name); // one '/' after "dir/"
    }
};

// "Only keep" count "images", "last".
void KeepLast(CCameraSettings& s, int32_t count) {
    s.m_bOnlyKeep = 1;
    s.m_bKeepFirst = 0;
    s.m_bKeepLast = 1;
    s.m_nKeepCount = count;
}

std::string Name(int event, const char* extension, const char* prefix = "img", int source = 0) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%06d-%02d.%s", prefix, event, source, extension);
    return name;
}

std::set<std::string> Names(std::initializer_list<int> events, const char* extension) {
    std::set<std::string> names;
    for (const int event : events) {
        names.insert(Name(event, extension));
    }
    return names;
}

TEST_F(ImageStoreTest, DibOnlyEventsAreNumberedFromOne) {
    StoreEvents(3);
    EXPECT_EQ(m_store.Sequence(), 3);
    EXPECT_EQ(StoredFiles(), Names({1, 2, 3}, "dib"));
    EXPECT_TRUE(m_platform.m_programs.empty());
}

TEST_F(ImageStoreTest, NameCarriesPrefixAndSourceAndJoinsDirectoryWithOneSeparator) {
    fs::create_directory(m_dir.File("store"));
    SetText(m_settings.m_szStoreDir, m_dir.File("store")); // no separator at the end
    SetText(m_settings.m_szNamePrefix, "cam");
    m_settings.m_nVideoSource = 7;
    WriteWholeFile(m_dir.File("store/cam1234566-07.dib"), "earlier run");
    const CEvent event = Event();
    EXPECT_EQ(event.nSequence, 1234567);
    EXPECT_EQ(event.aFiles, std::vector<std::string>{m_dir.File("store/cam1234567-07.dib")});
    EXPECT_TRUE(fs::exists(m_dir.File("store/cam1234567-07.dib")));
}

TEST_F(ImageStoreTest, SecondRunContinuesAfterTheHighestNumberOfItsPrefixAndSource) {
    m_settings.m_bStoreLog = 1;
    m_settings.m_bLogSequence = 1;
    m_settings.m_bLogTimeDate = 0;
    m_settings.m_bLogCameraNumber = 0;
    m_settings.m_bLogCause = 0;
    StoreEvents(3);
    // Files of other cameras and names the store never writes do not count.
    for (const std::string& name :
         {Name(90, "dib", "other"), Name(80, "dib", "img", 1), std::string("img0000070-00.dib"),
          Name(60, "txt"), std::string("img000050-00.dib.part")}) {
        WriteWholeFile(m_dir.File(name), "not ours");
    }
    const std::string firstRun = ReadWholeFile(m_dir.File(Name(3, "dib")));

    CImageStore secondRun(m_platform, m_failures, "cam");
    CEventLog secondLog(m_platform, m_failures);
    const auto snapshot = std::make_shared<const CCameraSettings>(m_settings);
    for (int expected : {4, 5}) {
        CEvent event = MakeEvent(ECause::Motion);
        secondRun.OnSettings(snapshot);
        secondRun.OnEvent(event);
        secondLog.OnSettings(snapshot);
        secondLog.OnEvent(event);
        EXPECT_EQ(event.nSequence, expected);
    }
    EXPECT_EQ(ReadWholeFile(m_dir.File(Name(3, "dib"))), firstRun);
    for (int event = 1; event <= 5; ++event) {
        EXPECT_TRUE(fs::exists(m_dir.File(Name(event, "dib")))) << event;
    }
    // The log's sequence column continues too, under a header of the new run.
    const std::vector<std::string> log = Lines(ReadWholeFile(m_dir.File("log00.txt")) + "\n");
    EXPECT_EQ(
        std::vector<std::string>(log.end() - 3, log.end()),
        (std::vector<std::string>{"Seq#\tFile Name\t", "4\timg000004-00\t", "5\timg000005-00\t"}));
}

// "Only keep the first N": later events leave only their log line, and a second run numbers
// on after those, so no sequence number appears twice in the log.
TEST_F(ImageStoreTest, SecondRunAfterTheFirstNGoesOnAfterTheLoggedEvents) {
    m_settings.m_bStoreLog = 1;
    m_settings.m_bLogSequence = 1;
    m_settings.m_bOnlyKeep = 1;
    m_settings.m_bKeepFirst = 1;
    m_settings.m_bKeepLast = 0;
    m_settings.m_nKeepCount = 2;
    StoreEvents(4);
    EXPECT_FALSE(fs::exists(m_dir.File(Name(3, "dib"))));

    CImageStore secondRun(m_platform, m_failures, "cam");
    secondRun.OnSettings(std::make_shared<const CCameraSettings>(m_settings));
    CEvent event = MakeEvent(ECause::Motion);
    secondRun.OnEvent(event);
    EXPECT_EQ(event.nSequence, 5);
}

TEST_F(ImageStoreTest, JpegOfAnEventIsPlacedByTheNextOne) {
    m_settings.m_bSaveDib = 0;
    m_settings.m_bSaveJpeg = 1;
    SetFrame(64, 48, 24);

    Paint(0, 0, 200); // event 1 is red
    EXPECT_TRUE(Event().aFiles.empty());
    ASSERT_EQ(m_platform.m_programs.size(), 1u);
    // The converter of the build tree, beside the program, since the folder has none.
    EXPECT_EQ(m_platform.m_programs[0],
              std::make_pair(std::string(OMBRELIX_BINARY_DIR "/bin/jcv.exe"),
                             m_store.ConverterInput() + " " + m_store.ConverterOutput()));
    // Hidden files of this run in the working folder.
    EXPECT_EQ(m_store.ConverterInput(),
              "." + std::string("temp-cam.") + CRunOwner::Process().Tag() + ".bmp");
    ASSERT_TRUE(WaitForFile(m_store.ConverterOutput())) << "converter did not run";
    EXPECT_FALSE(fs::exists(m_dir.File(Name(1, "jpg"))));
    const ino_t firstInput = FileInode(m_store.ConverterInput());

    Paint(200, 0, 0); // event 2 is blue
    EXPECT_EQ(Event().aFiles, std::vector<std::string>{StoredPath(Name(1, "jpg"))});
    // A new input replaces the old one whole: a conversion still reading it keeps it intact.
    EXPECT_NE(FileInode(m_store.ConverterInput()), firstInput);
    const CDecodedJpeg placed = DecodeJpegFile(m_dir.File(Name(1, "jpg")));
    ASSERT_EQ(placed.width, 64);
    EXPECT_EQ(placed.height, 48);
    EXPECT_GT(placed.Pixel(32, 24)[2], 150); // the picture of event 1
    EXPECT_LT(placed.Pixel(32, 24)[0], 50);
    EXPECT_FALSE(fs::exists(m_dir.File(Name(2, "jpg"))));
    EXPECT_TRUE(WaitForFile(m_store.ConverterOutput())); // the conversion of event 2 ends
    // Closing places the last JPEG and takes the exchange files away.
    m_store.Close();
    EXPECT_EQ(StoredFiles(), (std::set<std::string>{Name(1, "jpg"), Name(2, "jpg")}));
}

TEST_F(ImageStoreTest, TwoJpegCamerasOfOneFolderEachKeepTheirOwnPictures) {
    // Nothing but the JPEG marks a number, and it comes one event late.
    m_settings.m_bSaveDib = 0;
    m_settings.m_bSaveJpeg = 1;
    CImageStore other(m_platform, m_failures, "other");
    other.OnSettings(std::make_shared<const CCameraSettings>(m_settings));
    std::vector<int32_t> numbers;
    for (int i = 0; i < 3; ++i) {
        Paint(0, 0, 200); // this camera sees red
        numbers.push_back(Event().nSequence);
        Paint(200, 0, 0); // the other one blue
        CEvent event = MakeEvent(ECause::Motion);
        other.OnEvent(event);
        numbers.push_back(event.nSequence);
    }
    m_store.Close();
    other.Close();
    EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    for (int event = 1; event <= 6; ++event) {
        const CDecodedJpeg jpeg = DecodeJpegFile(m_dir.File(Name(event, "jpg")));
        ASSERT_GT(jpeg.width, 0) << event;
        EXPECT_GT(jpeg.Pixel(16, 8)[event % 2 == 1 ? 2 : 0], 150) << event;
    }
    for (const std::string& name : StoredFiles()) {
        EXPECT_NE(name[0], '.') << name; // no marker stays behind
    }
}

TEST_F(ImageStoreTest, FirstEventOfARunPlacesNoEarlierPicture) {
    m_settings.m_bSaveJpeg = 1;
    StoreEvents(1);
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadWholeFile(m_store.ConverterOutput()).substr(0, 2) == "\xFF\xD8"; }));
    CImageStore secondRun(m_platform, m_failures, "cam");
    secondRun.OnSettings(std::make_shared<const CCameraSettings>(m_settings));
    CEvent event = MakeEvent(ECause::Motion);
    secondRun.OnEvent(event);
    EXPECT_EQ(event.nSequence, 2);
    EXPECT_EQ(StoredFiles().count(Name(1, "jpg")), 0u);
    EXPECT_EQ(StoredFiles().count(Name(2, "jpg")), 0u);
}

TEST_F(ImageStoreTest, FailedConversionPlacesNoJpeg) {
    m_settings.m_bSaveDib = 0;
    m_settings.m_bSaveJpeg = 1;
    // The converter cannot put its output in place: a folder holds the name.
    fs::create_directories(m_store.ConverterOutput() + "/in-the-way");
    StoreEvents(4);
    m_store.Close(); // the last conversion fails as well
    EXPECT_EQ(StoredFiles(), std::set<std::string>{m_store.ConverterOutput()});
    EXPECT_EQ(m_platform.Reports(),
              std::vector<std::string>{"ombrelix: cam: JPEG conversion failed: " + m_dir.Path() +
                                       "/: the converter ended with status 3"});
}

TEST_F(ImageStoreTest, LinksPlantedAtTheConverterFilesAreReplacedNotWrittenThrough) {
    m_settings.m_bSaveJpeg = 1;
    WriteWholeFile(m_dir.File("victim"), "keep me");
    fs::create_symlink(m_dir.File("victim"), m_store.ConverterInput());
    fs::create_symlink(m_dir.File("victim"), m_store.ConverterOutput());
    StoreEvents(2);
    EXPECT_EQ(ReadWholeFile(m_dir.File("victim")), "keep me");
    EXPECT_FALSE(fs::is_symlink(m_store.ConverterInput()));
    EXPECT_GT(DecodeJpegFile(m_dir.File(Name(1, "jpg"))).width, 0);
}

TEST_F(ImageStoreTest, RetentionKeepsTheFirstOrTheLastThree) {
    struct Case {
        int32_t first;
        std::initializer_list<int> kept;
    };
    for (const Case& c : {Case{1, {1, 2, 3}}, Case{0, {4, 5, 6}}}) {
        CTempDir dir;
        SetText(m_settings.m_szStoreDir, dir.Path());
        CImageStore store(m_platform, m_failures, "cam");
        m_settings.m_bSaveBmp = 1;
        m_settings.m_bOnlyKeep = 1;
        m_settings.m_nKeepCount = 3;
        m_settings.m_bKeepFirst = c.first;
        m_settings.m_bKeepLast = 1 - c.first;
        store.OnSettings(std::make_shared<const CCameraSettings>(m_settings));
        for (int i = 0; i < 6; ++i) {
            CEvent event = MakeEvent(ECause::Motion);
            store.OnEvent(event);
        }
        std::set<std::string> expected = Names(c.kept, "bmp");
        expected.merge(Names(c.kept, "dib"));
        EXPECT_EQ(FolderEntries(dir.Path()), expected) << "first=" << c.first;
        EXPECT_EQ(store.Sequence(), 6);
    }
}

TEST_F(ImageStoreTest, LastRuleKeepsTheNewestWhenTheCountChangesBetweenEvents) {
    struct Phase {
        int32_t keep;
        int events;
        std::set<std::string> stored; // after the phase
    };
    const Phase phases[] = {
        {5, 6, Names({2, 3, 4, 5, 6}, "dib")},
        {2, 1, Names({6, 7}, "dib")}, // lowered: 2 to 5 go at once
        {4, 2, Names({6, 7, 8, 9}, "dib")},
        {1, 1, Names({10}, "dib")},
        {0, 1, Names({11}, "dib")}, // a hand-edited count below 1 still writes the event
    };
    for (const Phase& phase : phases) {
        KeepLast(m_settings, phase.keep);
        StoreEvents(phase.events);
        EXPECT_EQ(StoredFiles(), phase.stored) << "keep " << phase.keep;
    }
}

TEST_F(ImageStoreTest, LastRuleSwitchedOnLateRemovesTheBacklogInBatchesAndOnlyItsOwnFiles) {
    constexpr int Backlog = 600;
    for (int event = 1; event <= Backlog; ++event) {
        WriteWholeFile(m_dir.File(Name(event, "dib")), "old");
    }
    WriteWholeFile(m_dir.File(Name(5, "dib", "other")), "another camera");
    WriteWholeFile(m_dir.File(Name(5, "dib", "img", 3)), "another source");
    KeepLast(m_settings, 10);
    // Each event removes at most one batch, so no single event does all the work.
    const size_t expectedAfter[] = {Backlog + 1 - CImageStore::PurgeBatch,
                                    Backlog + 2 - 2 * CImageStore::PurgeBatch, 10, 10};
    for (const size_t expected : expectedAfter) {
        StoreEvents(1);
        EXPECT_EQ(StoredFiles().size(), expected + 2);
    }
    std::set<std::string> newest = Names({595, 596, 597, 598, 599, 600, 601, 602, 603, 604}, "dib");
    newest.insert({Name(5, "dib", "other"), Name(5, "dib", "img", 3)});
    EXPECT_EQ(StoredFiles(), newest);
}

TEST_F(ImageStoreTest, LastRuleOfOneKeepsOneImageOfEachFormat) {
    // The JPEG of an event arrives at the next one, after that event's purge.
    m_settings.m_bSaveJpeg = 1;
    KeepLast(m_settings, 1);
    for (int event = 1; event <= 4; ++event) {
        StoreEvents(1);
        ASSERT_TRUE(WaitForFile(m_store.ConverterOutput())) << event;
    }
    // The number of event 4 stays marked as taken while its JPEG waits to be placed.
    EXPECT_EQ(StoredFiles(), (std::set<std::string>{
                                 Name(3, "jpg"), Name(4, "dib"), m_store.ConverterInput(),
                                 m_store.ConverterOutput(), "." + Name(4, "jpg") + ".pending"}));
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
        fs::remove(m_dir.File(Name(1, "dib")));
        CImageStore store(m_platform, m_failures, "cam");
        store.OnSettings(std::make_shared<const CCameraSettings>(m_settings));
        CEvent event = MakeEvent(ECause::Motion);
        store.OnEvent(event);
        EXPECT_EQ(fs::exists(m_dir.File(Name(1, "dib"))), c.written) << c.freeBytes;
        EXPECT_EQ(m_platform.m_freeSpacePaths, std::vector<std::string>{"."});
    }
    // Reported when the guard first stopped the files and when they came again.
    const std::string folder = m_dir.Path() + "/";
    EXPECT_EQ(m_platform.Reports(),
              (std::vector<std::string>{
                  "ombrelix: cam: not storing images, disk space below the limit: " + folder +
                      ": 4.0 MB free, 5.0 MB to leave",
                  "ombrelix: cam: image storing works again: " + folder}));
}

// The file layout: 14-byte file header, the driver's header, the filtered pixels.
void ExpectBitmapFile(const std::string& content, const BITMAPINFOHEADER& info,
                      const std::vector<uint8_t>& bits) {
    ASSERT_EQ(content.size(), 14 + 40 + bits.size());
    BITMAPFILEHEADER header;
    std::memcpy(&header, content.data(), sizeof header);
    EXPECT_EQ(content.substr(0, 2), "BM");
    EXPECT_EQ(+header.bfSize, content.size());
    EXPECT_EQ(+header.bfReserved1, 0);
    EXPECT_EQ(+header.bfReserved2, 0);
    EXPECT_EQ(+header.bfOffBits, 54u);
    EXPECT_EQ(content.substr(14, 40), std::string(reinterpret_cast<const char*>(&info), 40));
    EXPECT_EQ(content.substr(54), std::string(bits.begin(), bits.end()));
}

TEST_F(ImageStoreTest, BmpAndDibHoldTheSameBitmapFile) {
    m_settings.m_bSaveBmp = 1;
    m_info.biXPelsPerMeter = 2835; // the driver's header goes out unchanged
    StoreEvents(1);
    const std::string bmp = ReadWholeFile(m_dir.File(Name(1, "bmp")));
    const std::string dib = ReadWholeFile(m_dir.File(Name(1, "dib")));
    EXPECT_EQ(bmp, dib);
    ExpectBitmapFile(bmp, m_info, m_bits);
    EXPECT_EQ(fs::status(m_dir.File(Name(1, "dib"))).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

TEST_F(ImageStoreTest, SixteenBitGreyFrameIsStoredAsSixteenBits) {
    SetFrame(8, 4, 16);
    auto* words = reinterpret_cast<uint16_t*>(m_bits.data());
    for (uint16_t i = 0; i < 32; ++i) {
        words[i] = static_cast<uint16_t>(i | i << 5 | i << 10);
    }
    StoreEvents(1);
    const std::string dib = ReadWholeFile(m_dir.File(Name(1, "dib")));
    ExpectBitmapFile(dib, m_info, m_bits);
    BITMAPINFOHEADER stored;
    std::memcpy(&stored, dib.data() + 14, sizeof stored);
    EXPECT_EQ(+stored.biBitCount, 16);
}

TEST_F(ImageStoreTest, NoFormatBlockWritesNothingButTheEventCounts) {
    m_settings.m_bSaveBmp = 1;
    m_settings.m_bSaveJpeg = 1;
    BITMAPINFOHEADER unknown = m_info;
    unknown.biSize = 124;
    const auto snapshot = std::make_shared<const CCameraSettings>(m_settings);
    m_store.OnSettings(snapshot);
    for (const BITMAPINFOHEADER* pInfo : {static_cast<const BITMAPINFOHEADER*>(nullptr),
                                          static_cast<const BITMAPINFOHEADER*>(&unknown)}) {
        CEvent event = MakeEvent(ECause::Motion);
        event.pInfo = pInfo;
        m_store.OnEvent(event);
        EXPECT_TRUE(event.aFiles.empty());
    }
    EXPECT_EQ(m_store.Sequence(), 2);
    EXPECT_TRUE(StoredFiles().empty());
    EXPECT_TRUE(m_platform.m_programs.empty());
}

TEST_F(ImageStoreTest, TwoCamerasOfOneFolderPrefixAndSourceNeverWriteOverEachOther) {
    CImageStore other(m_platform, m_failures, "other");
    const auto snapshot = std::make_shared<const CCameraSettings>(m_settings);
    other.OnSettings(snapshot);
    std::vector<int32_t> numbers;
    for (int i = 0; i < 3; ++i) {
        numbers.push_back(Event().nSequence);
        CEvent event = MakeEvent(ECause::Motion);
        other.OnEvent(event);
        numbers.push_back(event.nSequence);
    }
    EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(StoredFiles(), Names({1, 2, 3, 4, 5, 6}, "dib"));

    // At the same moment, on threads of their own as camera workers run them.
    constexpr int Cameras = 4;
    constexpr int EventsEach = 40;
    std::vector<std::thread> cameras;
    std::mutex mutex;
    std::set<int32_t> taken;
    for (int c = 0; c < Cameras; ++c) {
        cameras.emplace_back([&, c] {
            CFailureTracker failures(m_platform, "cam" + std::to_string(c));
            CImageStore store(m_platform, failures, "cam" + std::to_string(c));
            store.OnSettings(snapshot);
            for (int i = 0; i < EventsEach; ++i) {
                CEvent event = MakeEvent(ECause::Motion);
                store.OnEvent(event);
                std::lock_guard lock(mutex);
                EXPECT_TRUE(taken.insert(event.nSequence).second) << event.nSequence;
            }
        });
    }
    for (std::thread& camera : cameras) {
        camera.join();
    }
    EXPECT_EQ(StoredFiles().size(), size_t(6 + Cameras * EventsEach));
}

TEST_F(ImageStoreTest, MissingFolderIsReportedOnceUntilItAppears) {
    SetText(m_settings.m_szStoreDir, m_dir.File("later"));
    m_settings.m_bSaveBmp = 1;
    StoreEvents(2);
    EXPECT_TRUE(Event().aFiles.empty()); // numbered all the same
    fs::create_directory(m_dir.File("later"));
    StoreEvents(1);
    const std::string folder = m_dir.File("later");
    EXPECT_EQ(m_platform.Reports(),
              (std::vector<std::string>{"ombrelix: cam: cannot write image: " + folder +
                                            ": No such file or directory",
                                        "ombrelix: cam: image writing works again: " + folder}));
    EXPECT_TRUE(fs::exists(m_dir.File("later/" + Name(4, "dib"))));

    // A relative folder is the working folder's own and is made when missing.
    const size_t reports = m_platform.Reports().size();
    SetText(m_settings.m_szStoreDir, "made-here/");
    StoreEvents(1);
    EXPECT_FALSE(Event().aFiles.empty());
    EXPECT_TRUE(fs::is_directory(m_dir.File("made-here")));
    EXPECT_EQ(m_platform.Reports().size(), reports);
}

// A full disk is one outage, said once: writes that still fit meanwhile (smaller ones, or
// ones after retention freed an event) end nothing; its end is said once the disk has room
// again. The file-size limit stands in for the full disk, the pinned free space for its
// emptiness.
TEST_F(ImageStoreTest, FullDiskIsSaidOncePerOutage) {
    constexpr rlim_t Limit = 8000;
    m_settings.m_bSaveDib = 1;
    m_settings.m_bSaveBmp = 0;
    m_settings.m_bSaveJpeg = 0;
    const std::string reportsFile = m_dir.File("reports.txt");
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{Limit, Limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        m_platform.m_freeBytes = 1000;
        for (int round = 0; round < 3; ++round) {
            SetFrame(64, 48, 24); // 9270 bytes: no room
            StoreEvents(1);
            SetFrame(16, 8, 24); // 438 bytes: squeezes in
            StoreEvents(1);
        }
        m_platform.m_freeBytes = 1000000000ull;
        StoreEvents(1);
        std::string lines;
        for (const std::string& line : m_platform.Reports()) {
            lines += line + "\n";
        }
        WriteWholeFile(reportsFile, lines);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string folder = m_dir.Path() + "/";
    EXPECT_EQ(ReadWholeFile(reportsFile),
              "ombrelix: cam: cannot write image: " + folder + ": " + std::strerror(EFBIG) +
                  "\nombrelix: cam: image writing works again: " + folder + "\n");
    EXPECT_EQ(fs::exists(m_dir.File(Name(2, "dib"))), true);
}

// A full disk, as a file-size limit in a child process: no image under a final name is torn,
// no JPEG is placed twice, and a log line goes in whole or not at all.
TEST_F(ImageStoreTest, FullDiskLeavesNoTornImageNoRepeatedJpegAndWholeLogLines) {
    constexpr rlim_t Limit = 8000;
    m_settings.m_bSaveBmp = 1;
    m_settings.m_bSaveJpeg = 1;
    m_settings.m_bStoreLog = 1;
    SetFrame(64, 48, 24); // 9270-byte bitmaps, beyond the limit
    const std::string shared(Limit - 10, 'x');
    WriteWholeFile(m_dir.File("log.txt"), shared);

    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{Limit, Limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        SetFrame(16, 8, 24); // the first event's files fit
        StoreEvents(1);
        WaitForFile(m_store.ConverterOutput());
        SetFrame(64, 48, 24);
        StoreEvents(11);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::set<std::string> images;
    for (const std::string& name : StoredFiles()) {
        if (name.rfind("img", 0) == 0) {
            images.insert(name);
        }
    }
    EXPECT_EQ(images, (std::set<std::string>{Name(1, "bmp"), Name(1, "dib"), Name(1, "jpg")}));
    // Nothing hidden but the lock and exchange files of the child's run, which are anyone's
    // to clear now that it has ended.
    for (const std::string& name : StoredFiles()) {
        COwnedName owned;
        EXPECT_TRUE(name[0] != '.' ||
                    (ParseOwnedName(name, owned) &&
                     (owned.strKind == RunLockKind || owned.strName.starts_with("temp-"))))
            << "temporary file left: " << name;
    }
    EXPECT_EQ(fs::file_size(m_dir.File(Name(1, "dib"))), 14u + 40u + 16u * 8u * 3u);
    // The shared log had no room for the first line: it is as it was.
    EXPECT_EQ(ReadWholeFile(m_dir.File("log.txt")), shared);
    EXPECT_EQ(Lines(ReadWholeFile(m_dir.File("log00.txt")) + "\n").size(), 14u);
}

// The store folder is an empty mount point when the camera starts; a disk holding 1,005
// earlier events is mounted there after three events. The numbering goes on after the
// disk's events, and not one of them is written over.
TEST_F(ImageStoreTest, FolderMountedLateOverEarlierEventsLosesNoneOfThem) {
    constexpr int Earlier = 1005;
    const std::string store = m_dir.File("store");
    const std::string disk = m_dir.File("disk");
    fs::create_directory(store);
    fs::create_directory(disk);
    for (int event = 1; event <= Earlier; ++event) {
        WriteWholeFile(disk + "/" + Name(event, "dib"), "earlier " + std::to_string(event));
    }
    SetText(m_settings.m_szStoreDir, store);
    const std::string result = m_dir.File("result.txt");
    const int status = InPrivateMountNamespace([&] {
        std::string failures;
        const auto check = [&](bool ok, const std::string& what) {
            failures += ok ? "" : what + "\n";
        };
        for (int32_t expected = 1; expected <= 3; ++expected) {
            check(Event().nSequence == expected,
                  "before the mount: event " + std::to_string(expected));
        }
        if (::mount(disk.c_str(), store.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return NoNamespaceExit;
        }
        for (int32_t expected = Earlier + 1; expected <= Earlier + 2; ++expected) {
            const int32_t sequence = Event().nSequence;
            check(sequence == expected, "after the mount: event " + std::to_string(sequence) +
                                            " instead of " + std::to_string(expected));
        }
        for (int event = 1; event <= Earlier; ++event) {
            check(ReadWholeFile(store + "/" + Name(event, "dib")) ==
                      "earlier " + std::to_string(event),
                  "replaced: " + Name(event, "dib"));
        }
        check(FolderEntries(store).size() == size_t(Earlier + 2),
              "files on the disk: " + std::to_string(FolderEntries(store).size()));
        WriteWholeFile(result, failures);
        return failures.empty() ? 0 : 1;
    });
    if (status == NoNamespaceExit) {
        GTEST_SKIP() << "no private mount namespace can be made here (unshare -rm), so a disk "
                        "cannot be mounted over the folder";
    }
    EXPECT_EQ(status, 0) << ReadWholeFile(result);
}

// Numbers taken behind the store's back, with no mount: the first name found taken makes it
// read the folder again and go on after everything there. With no number left it says so
// once and stores nothing, and what is there stays as it was.
TEST_F(ImageStoreTest, NumbersTakenBehindTheStoresBackAreSkippedAndNoneReplaced) {
    StoreEvents(1);
    for (int event = 2; event <= 1500; ++event) {
        WriteWholeFile(m_dir.File(Name(event, "dib")), "another program's");
    }
    EXPECT_EQ(Event().nSequence, 1501);
    EXPECT_EQ(ReadWholeFile(m_dir.File(Name(1500, "dib"))), "another program's");

    CTempDir full;
    SetText(m_settings.m_szStoreDir, full.Path());
    const std::string last = full.File("img2147483647-00.dib");
    WriteWholeFile(last, "the last number");
    const size_t reports = m_platform.Reports().size();
    for (int i = 0; i < 2; ++i) {
        const CEvent event = Event();
        EXPECT_TRUE(event.aFiles.empty());
        EXPECT_FALSE(event.bFilesAllowed);
    }
    EXPECT_EQ(FolderEntries(full.Path()), std::set<std::string>{"img2147483647-00.dib"});
    EXPECT_EQ(ReadWholeFile(last), "the last number");
    const std::vector<std::string> lines = m_platform.Reports();
    ASSERT_EQ(lines.size(), reports + 1);
    EXPECT_EQ(lines.back(), "ombrelix: cam: no free event number: " + full.Path() +
                                ": every number up to 2147483647 is taken, nothing is stored");
}

// A naming prefix that leads out of the store folder, set other than through the Store page
// or a camera file (whose readers refuse or change it): no file of any event is written,
// inside the folder or out of it, and it is said once; the events are numbered and logged.
TEST(ImageStorePrefixTest, PrefixLeadingOutOfTheFolderWritesNoFileAndIsSaidOnce) {
    CTempDir dir;
    const std::string store = dir.File("store");
    fs::create_directory(store);
    CCurrentDirectory cwd(store);
    CPatternSource source;
    CCameraSettings settings = CPatternSource::Camera(store);
    SetText(settings.m_szNamePrefix, "../x");
    settings.m_bSaveBmp = 1;
    settings.m_bSaveJpeg = 1;
    settings.m_bStoreLog = 1;
    settings.SetExtensionInt("clip", 1);
    CTestPlatform platform;
    {
        CCameraEngine engine(platform, platform, platform, &source.Table(),
                             std::make_shared<const CCameraSettings>(settings), BuildEventActions);
        engine.SetCameraName("cam");
        for (int tick = 1; tick <= 8; ++tick) {
            ASSERT_TRUE(source.Grab());
            ASSERT_TRUE(engine.Tick()) << tick;
        }
        engine.Close();
        EXPECT_EQ(engine.Sequence(), 8);
    }
    EXPECT_EQ(FolderEntries(dir.Path()), std::set<std::string>{"store"});
    EXPECT_EQ(FolderEntries(store), (std::set<std::string>{"log.txt", "log00.txt"}));
    EXPECT_EQ(platform.Reports(),
              std::vector<std::string>{"ombrelix: cam: naming prefix refused: " + store + "/" +
                                       ": \"../x\" would put files outside the folder"});
}

} // namespace
