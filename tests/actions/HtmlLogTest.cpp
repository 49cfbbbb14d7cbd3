#include "actions/HtmlLog.h"
#include "actions/ActionChain.h"

#include "actions/EventName.h"
#include "platform/Diagnostics.h"
#include "platform/Platform.h"
#include "tests/TempDir.h"
#include "tests/actions/ActionsTestSupport.h"
#include "tests/actions/PatternSource.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// Reads an HTML log with Python's own parsers: a strict XML parse says whether the file is
// well-formed, the HTML parser reports the nesting, every header and data row, and each
// image with whether its link resolves to a file beside the log. One line per finding:
//   W <0|1>, B <mismatch>, H/R <cells...>, I <decoded src> <0|1>, A <decoded href>
constexpr const char* CheckerScript = R"PY(
import os, sys, urllib.parse, xml.etree.ElementTree as ET
from html.parser import HTMLParser
path = sys.argv[1]
folder = os.path.dirname(path)
try:
    ET.parse(path); print("W\t1")
except ET.ParseError as e:
    print("W\t0")
VOID = {"meta", "img", "br", "link"}
class P(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack, self.row, self.kind, self.cell = [], None, None, None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag not in VOID:
            self.stack.append(tag)
        if tag == "tr":
            self.row, self.kind = [], "R"
        elif tag in ("td", "th"):
            self.cell = ""
            if tag == "th": self.kind = "H"
        elif tag == "img":
            src = urllib.parse.unquote(a.get("src", ""))
            print("I\t%s\t%d" % (src, os.path.isfile(os.path.join(folder, src))))
        elif tag == "a":
            print("A\t%s" % urllib.parse.unquote(a.get("href", "")))
    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
    def handle_endtag(self, tag):
        if not self.stack or self.stack[-1] != tag:
            print("B\t%s" % tag)
        else:
            self.stack.pop()
        if tag in ("td", "th"):
            self.row.append(self.cell); self.cell = None
        elif tag == "tr":
            print("\t".join([self.kind] + self.row)); self.row = None
    def handle_data(self, data):
        if self.cell is not None: self.cell += data
p = P()
p.feed(open(path, encoding="utf-8").read()); p.close()
for tag in p.stack: print("B\t%s" % tag)
)PY";

struct CParsedLog {
    bool bWellFormed = false;
    std::vector<std::string> aMismatches;
    std::vector<std::vector<std::string>> aHeaders;
    std::vector<std::vector<std::string>> aRows;
    std::vector<std::pair<std::string, bool>> aImages; // decoded src, resolves
    std::vector<std::string> aLinks;
};

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) {
        fields.push_back(field);
    }
    if (!line.empty() && line.back() == '\t') {
        fields.emplace_back();
    }
    return fields;
}

CParsedLog ParseHtmlLog(const CTempDir& dir, const std::string& path) {
    const std::string script = dir.File("check.py");
    WriteWholeFile(script, CheckerScript);
    const std::string command = "/usr/bin/python3 '" + script + "' '" + path + "'";
    CParsedLog parsed;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return parsed;
    }
    std::string output;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) {
        output += buffer.data();
    }
    EXPECT_EQ(::pclose(pipe), 0) << output;
    std::stringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f = Fields(line);
        const std::string kind = f.front();
        f.erase(f.begin());
        if (kind == "W") {
            parsed.bWellFormed = f.at(0) == "1";
        } else if (kind == "B") {
            parsed.aMismatches.push_back(f.at(0));
        } else if (kind == "H") {
            parsed.aHeaders.push_back(f);
        } else if (kind == "R") {
            parsed.aRows.push_back(f);
        } else if (kind == "I") {
            parsed.aImages.emplace_back(f.at(0), f.at(1) == "1");
        } else if (kind == "A") {
            parsed.aLinks.push_back(f.at(0));
        }
    }
    return parsed;
}

// A sink that keeps the diagnostics it is given instead of printing them.
class CReportingSink : public IDiagnosticSink {
public:
    void Report(const CDiagnostic& diagnostic) const override {
        const std::lock_guard lock(m_mutex);
        m_aLines.push_back(diagnostic.Line());
    }
    mutable std::mutex m_mutex;
    mutable std::vector<std::string> m_aLines;
};

// The failure tracker of logs whose failures the test does not look at.
CFailureTracker& QuietFailures() {
    static CReportingSink sink;
    static CFailureTracker failures(sink, "camera");
    return failures;
}

std::shared_ptr<CCameraSettings> HtmlSettings(const std::string& folder) {
    auto s = std::make_shared<CCameraSettings>();
    std::snprintf(s->m_szStoreDir, sizeof s->m_szStoreDir, "%s", folder.c_str());
    std::snprintf(s->m_szNamePrefix, sizeof s->m_szNamePrefix, "img");
    s->m_nVideoSource = 0;
    s->m_bStoreLog = 1;
    s->m_bLogHtml = 1;
    s->m_bSaveBmp = 1;
    s->m_bLogSequence = 1;
    s->m_bLogTimeDate = 1;
    s->m_bLogCause = 1;
    return s;
}

// The text log's line for an event of these settings' columns.
std::string TextLine(const CCameraSettings& s, int32_t sequence) {
    return std::to_string(sequence) + "\t14:05:09/03-02-2001\t" + EventFileStem(s, sequence) +
           "\tdetect.\t";
}

CEvent MakeEvent(const CCameraSettings& s, int32_t sequence) {
    CEvent event;
    event.nSequence = sequence;
    event.strLogLine = TextLine(s, sequence);
    return event;
}

// An event whose picture the image store has written (its BMP) or is converting (its
// JPEG), as the settings choose; the picture file is there.
CEvent StoredEvent(const CCameraSettings& s, int32_t sequence) {
    CEvent event = MakeEvent(s, sequence);
    const std::string base = std::string(s.m_szStoreDir) + "/" + EventFileStem(s, sequence);
    if (s.m_bSaveJpeg == 1) {
        event.strComingJpeg = base + ".jpg";
        WriteWholeFile(event.strComingJpeg, "picture");
    } else if (s.m_bSaveBmp == 1) {
        event.aFiles.push_back(base + ".bmp");
        WriteWholeFile(event.aFiles.back(), "picture");
    }
    return event;
}

// Runs events first..last through log, each with its picture.
void LogEvents(CHtmlLog& log, const CCameraSettings& s, int32_t first, int32_t last) {
    for (int32_t sequence = first; sequence <= last; ++sequence) {
        CEvent event = StoredEvent(s, sequence);
        log.OnEvent(event);
    }
}

// A camera's HTML log in a fresh folder, with BMP pictures and three columns.
class HtmlLogFileTest : public ::testing::Test {
protected:
    HtmlLogFileTest() { m_log.OnSettings(m_pSettings); }

    CTempDir m_dir;
    std::shared_ptr<CCameraSettings> m_pSettings = HtmlSettings(m_dir.Path());
    CHtmlLog m_log{QuietFailures()};
};

TEST_F(HtmlLogFileTest, RowsOfBothFilesParseWithEveryCellAndEveryThumbnailResolving) {
    m_pSettings->m_nVideoSource = 3;
    LogEvents(m_log, *m_pSettings, 1, 5);

    for (const char* name : {"log.html", "log03.html"}) {
        SCOPED_TRACE(name);
        const CParsedLog parsed = ParseHtmlLog(m_dir, m_dir.File(name));
        EXPECT_TRUE(parsed.bWellFormed);
        EXPECT_TRUE(parsed.aMismatches.empty());
        ASSERT_EQ(parsed.aHeaders.size(), 1u);
        EXPECT_EQ(parsed.aHeaders[0],
                  (std::vector<std::string>{"Seq#", "Time-Date", "File Name", "cause", "Picture"}));
        ASSERT_EQ(parsed.aRows.size(), 5u);
        for (int32_t sequence = 1; sequence <= 5; ++sequence) {
            std::vector<std::string> cells = SplitLogLine(TextLine(*m_pSettings, sequence));
            cells.emplace_back(); // the thumbnail cell holds no text
            EXPECT_EQ(parsed.aRows[sequence - 1], cells);
        }
        ASSERT_EQ(parsed.aImages.size(), 5u);
        for (const auto& [src, resolves] : parsed.aImages) {
            EXPECT_TRUE(resolves) << src;
        }
        EXPECT_EQ(parsed.aLinks.front(), "img000001-03.bmp");
    }
}

// The picture is the event's JPEG (coming or placed), else its BMP; never a DIB, never a
// file the store did not write for the event, and never another event's.
TEST(HtmlLogTest, ThumbnailShowsTheJpegElseTheBmpOfTheEventAsWritten) {
    struct CCase {
        const char* szComing;
        std::vector<std::string> aFiles;
        const char* szPicture;
    };
    const CCase cases[] = {
        {"/d/img000007-00.jpg", {"/d/img000007-00.bmp", "/d/img000007-00.dib"}, "img000007-00.jpg"},
        {"", {"/d/img000007-00.jpg"}, "img000007-00.jpg"},
        {"", {"/d/img000007-00.bmp", "/d/img000007-00.dib", "/d/img000006-00.jpg"},
         "img000007-00.bmp"},
        {"", {"/d/img000007-00.dib"}, ""},
        {"", {"/d/img000006-00.jpg"}, ""}, // the JPEG of the event before, placed now
        {"", {}, ""},                     // retention or free space stopped every file
    };
    for (const CCase& c : cases) {
        CCameraSettings s;
        std::snprintf(s.m_szNamePrefix, sizeof s.m_szNamePrefix, "img");
        s.m_nVideoSource = 0;
        s.m_bSaveJpeg = s.m_bSaveBmp = s.m_bSaveDib = 1;
        CEvent event = MakeEvent(s, 7);
        event.strComingJpeg = c.szComing;
        event.aFiles = c.aFiles;
        SCOPED_TRACE(c.szPicture);
        EXPECT_EQ(HtmlLogPicture(s, event), c.szPicture);
        const std::string row = CHtmlLog::EventRow(s, event);
        EXPECT_EQ(row.find("<img") != std::string::npos, *c.szPicture != '\0') << row;
    }
}

// The JPEG of an event is placed by the next one, so each thumbnail but the newest
// resolves as soon as it is written, and the newest one with the next event.
TEST_F(HtmlLogFileTest, JpegThumbnailResolvesOneEventLater) {
    m_pSettings->m_bSaveJpeg = 1;
    for (int32_t sequence = 1; sequence <= 4; ++sequence) {
        if (sequence > 1) {
            WriteWholeFile(m_dir.File(EventFileStem(*m_pSettings, sequence - 1) + ".jpg"), "jpeg");
        }
        CEvent event = MakeEvent(*m_pSettings, sequence);
        event.strComingJpeg = m_dir.File(EventFileStem(*m_pSettings, sequence) + ".jpg");
        m_log.OnEvent(event);
    }
    const CParsedLog parsed = ParseHtmlLog(m_dir, m_dir.File("log.html"));
    ASSERT_EQ(parsed.aImages.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(parsed.aImages[i].second) << parsed.aImages[i].first;
    }
    EXPECT_EQ(parsed.aImages[3], std::make_pair(std::string("img000004-00.jpg"), false));
}

TEST_F(HtmlLogFileTest, AppendKeepsEveryEarlierByteBeforeTheTail) {
    LogEvents(m_log, *m_pSettings, 1, 2);
    const std::string path = m_dir.File("log00.html");
    const std::string before = ReadWholeFile(path);
    struct stat first {};
    ASSERT_EQ(::stat(path.c_str(), &first), 0);

    LogEvents(m_log, *m_pSettings, 3, 3);
    const std::string after = ReadWholeFile(path);
    struct stat second {};
    ASSERT_EQ(::stat(path.c_str(), &second), 0);
    const std::string tail = "</table>\n</body>\n</html>\n";
    ASSERT_TRUE(before.ends_with(tail));
    EXPECT_TRUE(after.starts_with(before.substr(0, before.size() - tail.size())));
    EXPECT_EQ(after.substr(before.size() - tail.size()),
              CHtmlLog::EventRow(*m_pSettings, StoredEvent(*m_pSettings, 3)) + tail);
    EXPECT_EQ(first.st_ino, second.st_ino) << "appended in place, not replaced";
}

TEST(HtmlLogTest, EachCameraViewStartsWithAHeaderRowAndANewFileAlwaysHasOne) {
    CTempDir dir;
    const auto s = HtmlSettings(dir.Path());
    {
        CHtmlLog first(QuietFailures());
        first.OnSettings(s);
        LogEvents(first, *s, 1, 2);
    }
    CHtmlLog second(QuietFailures());
    second.OnSettings(s);
    LogEvents(second, *s, 3, 3);
    // The camera's own file is removed while the camera runs: the new file begins anew.
    std::filesystem::remove(dir.File("log00.html"));
    LogEvents(second, *s, 4, 4);

    const CParsedLog shared = ParseHtmlLog(dir, dir.File("log.html"));
    EXPECT_TRUE(shared.bWellFormed);
    EXPECT_EQ(shared.aHeaders.size(), 2u);
    EXPECT_EQ(shared.aRows.size(), 4u);
    const CParsedLog own = ParseHtmlLog(dir, dir.File("log00.html"));
    EXPECT_TRUE(own.bWellFormed);
    EXPECT_EQ(own.aHeaders.size(), 1u);
    ASSERT_EQ(own.aRows.size(), 1u);
    EXPECT_EQ(own.aRows[0].front(), "4");
}

TEST_F(HtmlLogFileTest, MarkupInPrefixAndCellsIsEscapedAndLinksArePercentEncoded) {
    const std::string prefix = "a<b>&\"c' #%?é";
    std::snprintf(m_pSettings->m_szNamePrefix, sizeof m_pSettings->m_szNamePrefix, "%s",
                  prefix.c_str());
    LogEvents(m_log, *m_pSettings, 1, 1);

    const CParsedLog parsed = ParseHtmlLog(m_dir, m_dir.File("log.html"));
    EXPECT_TRUE(parsed.bWellFormed);
    EXPECT_TRUE(parsed.aMismatches.empty());
    ASSERT_EQ(parsed.aRows.size(), 1u);
    EXPECT_EQ(parsed.aRows[0].at(2), prefix + "000001-00");
    ASSERT_EQ(parsed.aImages.size(), 1u);
    EXPECT_EQ(parsed.aImages[0], std::make_pair(prefix + "000001-00.bmp", true));
    EXPECT_EQ(PercentEncode("a b/%~é"), "a%20b%2F%25~%C3%A9");
}

TEST(HtmlLogTest, WritesNothingUnlessTheLogIsOnInHtmlForm) {
    struct CCase {
        int32_t bStoreLog, bLogHtml;
        const char* pszLine;
    };
    const CCase cases[] = {{0, 1, "1\t"}, {1, 0, "1\t"}, {1, 1, ""}};
    for (const CCase& c : cases) {
        CTempDir dir;
        const auto s = HtmlSettings(dir.Path());
        s->m_bStoreLog = c.bStoreLog;
        s->m_bLogHtml = c.bLogHtml;
        CHtmlLog log(QuietFailures());
        log.OnSettings(s);
        CEvent event;
        event.nSequence = 1;
        event.strLogLine = c.pszLine;
        log.OnEvent(event);
        EXPECT_FALSE(std::filesystem::exists(dir.File("log.html")));
        EXPECT_FALSE(std::filesystem::exists(dir.File("log00.html")));
    }
}

// A file whose end is not the log's tail (a crash or another program cut it) gets a table
// of its own after what it holds, so the rows before and after are all still read.
TEST_F(HtmlLogFileTest, FileCutShortBeforeItsTailKeepsItsRowsAndGetsNewOnes) {
    LogEvents(m_log, *m_pSettings, 1, 2);
    const std::string path = m_dir.File("log.html");
    const std::string whole = ReadWholeFile(path);
    WriteWholeFile(path, whole.substr(0, whole.rfind("</table>")));

    LogEvents(m_log, *m_pSettings, 3, 3);
    const CParsedLog parsed = ParseHtmlLog(m_dir, path);
    EXPECT_EQ(parsed.aRows.size(), 3u);
    EXPECT_EQ(parsed.aHeaders.size(), 2u);
    EXPECT_TRUE(ReadWholeFile(path).ends_with("</table>\n</body>\n</html>\n"));
}

TEST(HtmlLogTest, MissingFolderIsReportedOnceAndItsRecoveryOnce) {
    CTempDir dir;
    const std::string folder = dir.File("later");
    const auto s = HtmlSettings(folder);
    CReportingSink platform;
    CFailureTracker failures(platform, "front");
    CHtmlLog log(failures);
    log.OnSettings(s);
    for (int32_t sequence = 1; sequence <= 3; ++sequence) {
        CEvent event = MakeEvent(*s, sequence);
        log.OnEvent(event);
    }
    ASSERT_EQ(platform.m_aLines.size(), 1u);
    EXPECT_EQ(platform.m_aLines[0],
              "ombrelix: front: cannot write HTML log: " + folder + ": No such file or directory");

    std::filesystem::create_directory(folder);
    LogEvents(log, *s, 4, 5);
    ASSERT_EQ(platform.m_aLines.size(), 2u);
    EXPECT_EQ(platform.m_aLines[1], "ombrelix: front: HTML log writing works again: " + folder);
    // The first rows that reach the file come under a header of their own.
    const CParsedLog parsed = ParseHtmlLog(dir, folder + "/log.html");
    EXPECT_EQ(parsed.aHeaders.size(), 1u);
    EXPECT_EQ(parsed.aRows.size(), 2u);
}

// A write cut short by a full disk (here a file size limit) leaves the file exactly as it
// was before the append, so it still ends with its tail and no half row is left behind.
TEST_F(HtmlLogFileTest, ShortWriteLeavesTheFileAsItWas) {
    LogEvents(m_log, *m_pSettings, 1, 2);
    const std::string path = m_dir.File("log00.html");
    const std::string before = ReadWholeFile(path);

    constexpr rlim_t Room = 40; // less than one row and the tail
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limited{static_cast<rlim_t>(before.size()) + Room, old.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::string error;
    const bool written = AppendHtmlLogRows(
        path, CHtmlLog::HeaderRow(*m_pSettings),
        CHtmlLog::EventRow(*m_pSettings, MakeEvent(*m_pSettings, 3)), false, error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadWholeFile(path), before);
}

// Every camera appends to the shared file: rows of cameras writing at once never mix.
TEST(HtmlLogTest, CamerasAppendingAtOnceKeepEveryRowWhole) {
    CTempDir dir;
    constexpr int Cameras = 4;
    constexpr int32_t Events = 150;
    std::vector<std::thread> threads;
    for (int camera = 0; camera < Cameras; ++camera) {
        threads.emplace_back([&dir, camera] {
            const auto s = HtmlSettings(dir.Path());
            s->m_nVideoSource = camera;
            s->m_bSaveBmp = 0;
            CHtmlLog log(QuietFailures());
            log.OnSettings(s);
            LogEvents(log, *s, 1, Events);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const CParsedLog parsed = ParseHtmlLog(dir, dir.File("log.html"));
    EXPECT_TRUE(parsed.bWellFormed);
    EXPECT_TRUE(parsed.aMismatches.empty());
    EXPECT_EQ(parsed.aHeaders.size(), static_cast<size_t>(Cameras));
    ASSERT_EQ(parsed.aRows.size(), static_cast<size_t>(Cameras * Events));
    for (const std::vector<std::string>& row : parsed.aRows) {
        ASSERT_EQ(row.size(), 5u);
    }
}

// The whole road: the pattern source watched by a camera whose log is in the HTML form;
// every event's row holds the text line's cells, and every thumbnail resolves to the
// event's picture (with JPEG the newest one's too, placed when the camera closes).
TEST(HtmlLogTest, CameraRunWritesARowPerEventWithItsPicture) {
    constexpr int RunTicks = 12;
    struct CCase {
        int32_t bSaveJpeg;
        const char* pszExtension;
    };
    const CCase cases[] = {{0, ".bmp"}, {1, ".jpg"}};
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszExtension);
        CTempDir dir;
        CCurrentDirectory cwd(dir.Path());
        CPatternSource source;
        ASSERT_EQ(source.Table().SourceCount(), 1);

        CCameraSettings settings = CPatternSource::Camera(dir.Path());
        settings.m_bSaveBmp = 1;
        settings.m_bSaveJpeg = c.bSaveJpeg;
        settings.m_bStoreLog = 1;
        settings.m_bLogHtml = 1;
        settings.m_bLogTxt = 0;
        settings.m_bLogSequence = 1;
        settings.m_bLogTimeDate = 1;
        settings.m_bLogCameraNumber = 0;
        settings.m_bLogCause = 1;
        settings.m_bLogDetectionPosition = 1;
        settings.m_bLogDetectionColor = 0;
        CTestPlatform platform;
        CCameraEngine engine(platform, platform, platform, &source.Table(),
                             std::make_shared<const CCameraSettings>(settings), BuildEventActions);
        for (int tick = 1; tick <= RunTicks; ++tick) {
            ASSERT_TRUE(source.Grab());
            ASSERT_TRUE(engine.Tick()) << tick;
        }
        engine.Close();
        ASSERT_EQ(engine.Sequence(), RunTicks);

        const std::vector<std::string> text = Lines(ReadWholeFile(dir.File("log00.txt")) + "\n");
        ASSERT_EQ(text.size(), size_t(RunTicks + 2));
        const CParsedLog parsed = ParseHtmlLog(dir, dir.File("log00.html"));
        EXPECT_TRUE(parsed.bWellFormed);
        EXPECT_TRUE(parsed.aMismatches.empty());
        ASSERT_EQ(parsed.aHeaders.size(), 1u);
        EXPECT_EQ(parsed.aHeaders[0], (std::vector<std::string>{"Seq#", "Time-Date", "File Name",
                                                                "cause", "position", "Picture"}));
        ASSERT_EQ(parsed.aRows.size(), size_t(RunTicks));
        ASSERT_EQ(parsed.aImages.size(), size_t(RunTicks));
        for (int event = 1; event <= RunTicks; ++event) {
            std::vector<std::string> cells = SplitLogLine(text[event + 1]);
            cells.emplace_back();
            EXPECT_EQ(parsed.aRows[event - 1], cells);
            const auto& [src, resolves] = parsed.aImages[event - 1];
            EXPECT_EQ(src, EventFileStem(settings, event) + c.pszExtension);
            EXPECT_TRUE(resolves) << src;
        }
        EXPECT_EQ(ReadWholeFile(dir.File("log.html")), ReadWholeFile(dir.File("log00.html")));
    }
}

// The camera's HTML logs after a run of the pattern with the given store settings.
struct CLogRun {
    std::string strCamera; // log00.html
    std::string strShared; // log.html
    CParsedLog camera;
    CParsedLog shared;
};

CLogRun RunPatternCamera(const std::function<void(CCameraSettings&)>& adjust, int ticks,
                         const std::string& converter = "") {
    CTempDir dir;
    CCurrentDirectory cwd(dir.Path());
    if (!converter.empty()) {
        WriteScript(dir.File("jcv.exe"), converter);
    }
    CPatternSource source;
    CCameraSettings settings = CPatternSource::Camera(dir.Path());
    settings.m_bSaveBmp = 1;
    settings.m_bStoreLog = 1;
    settings.m_bLogHtml = 1;
    settings.m_bLogSequence = 1;
    settings.m_bLogCause = 1;
    adjust(settings);
    CTestPlatform platform;
    CCameraEngine engine(platform, platform, platform, &source.Table(),
                         std::make_shared<const CCameraSettings>(settings), BuildEventActions);
    for (int tick = 1; tick <= ticks; ++tick) {
        EXPECT_TRUE(source.Grab());
        EXPECT_TRUE(engine.Tick()) << tick;
    }
    engine.Close();
    return {ReadWholeFile(dir.File("log00.html")), ReadWholeFile(dir.File("log.html")),
            ParseHtmlLog(dir, dir.File("log00.html")), ParseHtmlLog(dir, dir.File("log.html"))};
}

// When "only keep" removes an event's pictures, or its JPEG never comes, its row keeps its
// text and loses its picture link, in both files: no broken picture, a valid page, and no
// byte rewritten but those of the links that went.
TEST(HtmlLogTest, RowsOfEventsWhosePicturesWentLoseTheirLinks) {
    constexpr int Ticks = 12;
    struct CCase {
        const char* szName;
        std::function<void(CCameraSettings&)> adjust;
        std::set<int> kept; // the events whose row still shows a picture
        std::string strConverter;
    };
    const auto keep = [](int32_t count, bool bFirst) {
        return [=](CCameraSettings& s) {
            s.m_bOnlyKeep = 1;
            s.m_nKeepCount = count;
            s.m_bKeepFirst = bFirst;
            s.m_bKeepLast = !bFirst;
        };
    };
    const CCase cases[] = {
        {"only keep the last 3 BMP", keep(3, false), {10, 11, 12}, ""},
        {"only keep the last 3 JPEG",
         [&](CCameraSettings& s) {
             keep(3, false)(s);
             s.m_bSaveJpeg = 1;
         },
         {10, 11, 12},
         ""},
        {"only keep the first 3", keep(3, true), {1, 2, 3}, ""},
        {"the JPEG never comes", [](CCameraSettings& s) { s.m_bSaveJpeg = 1; }, {}, "exit 1\n"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.szName);
        const CLogRun run = RunPatternCamera(c.adjust, Ticks, c.strConverter);
        for (const CParsedLog* pLog : {&run.camera, &run.shared}) {
            EXPECT_TRUE(pLog->bWellFormed);
            EXPECT_TRUE(pLog->aMismatches.empty());
            ASSERT_EQ(pLog->aRows.size(), size_t(Ticks));
            std::set<int> shown;
            for (const auto& [src, resolves] : pLog->aImages) {
                EXPECT_TRUE(resolves) << "broken picture " << src;
                shown.insert(std::atoi(src.substr(3, 6).c_str()));
            }
            EXPECT_EQ(shown, c.kept);
            for (int event = 1; event <= Ticks; ++event) {
                EXPECT_EQ(pLog->aRows[size_t(event - 1)].at(0), std::to_string(event));
            }
        }
    }
    // Against the same run keeping everything: the files have the same length and differ
    // only where a link was blanked.
    const CLogRun all = RunPatternCamera(keep(60000, false), Ticks);
    const CLogRun last = RunPatternCamera(keep(3, false), Ticks);
    for (const auto& [kept, dropped] : {std::pair{all.strCamera, last.strCamera},
                                        std::pair{all.strShared, last.strShared}}) {
        ASSERT_EQ(kept.size(), dropped.size());
        size_t changed = 0;
        for (size_t i = 0; i < kept.size(); ++i) {
            if (kept[i] != dropped[i]) {
                EXPECT_EQ(dropped[i], ' ') << "at " << i;
                ++changed;
            }
        }
        EXPECT_GT(changed, 0u);
    }
}

} // namespace
