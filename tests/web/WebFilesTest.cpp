#include "actions/FrameJpeg.h"
#include "actions/KeptEvents.h"
#include "actions/PeriodLog.h"
#include "platform/Diagnostics.h"
#include "platform/SystemClock.h"
#include "tests/SelfSignedCert.h"
#include "tests/engine/EngineFixture.h"
#include "tests/web/RawConnection.h"
#include "tests/web/WebTestSupport.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::string Today() {
    const time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// A real H.264 clip of a few seconds, as the clip recorder names an event's clip.
bool MakeClip(const std::string& path) {
    return CTestProcess::Run({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc=duration=4:size=160x120:rate=10", "-c:v", "libx264",
                              "-pix_fmt", "yuv420p", "-movflags", "+faststart", path},
                             path + ".log") == 0;
}

class CStoredEventsFixture : public CWebFixture {
public:
    CStoredEventsFixture() {
        m_strFolder = m_dir.Path() + "/yard";
        fs::create_directory(m_strFolder);
        m_strCamera = m_cameras.Add("yard", m_strFolder + "/");
    }
    // Waits for the camera's events to reach count, then stops it, so the folder stays.
    void StoreEvents(int32_t count) {
        ASSERT_TRUE(WaitFor([&] { return m_cameras.Sequence(m_strCamera) >= count; }));
    }
    std::string m_strFolder;
    std::string m_strCamera;
};

TEST(WebFilesTest, EventsAreListedNewestFirstByDayAndNumber) {
    CStoredEventsFixture web;
    ASSERT_TRUE(web.Start(web.BaseConfig()));
    web.StoreEvents(6);
    CHttpClient admin = web.Admin();
    const CHttpAnswer all = admin.Get("/api/cameras/yard/events?day=" + Today());
    ASSERT_EQ(all.nStatus, 200) << all.strBody;
    const json list = json::parse(all.strBody);
    ASSERT_GE(list["events"].size(), 6u);
    EXPECT_EQ(list["days"], json::array({Today()}));
    int32_t previous = INT32_MAX;
    for (const auto& event : list["events"]) {
        EXPECT_LT(event["sequence"].get<int32_t>(), previous);
        previous = event["sequence"];
        EXPECT_EQ(event["day"], Today());
        EXPECT_EQ(event["cause"], "motion");
    }

    const json page = json::parse(admin.Get("/api/cameras/yard/events?before=5&limit=2").strBody);
    ASSERT_EQ(page["events"].size(), 2u);
    EXPECT_EQ(page["events"][0]["sequence"], 4);
    EXPECT_EQ(page["events"][1]["sequence"], 3);
    EXPECT_EQ(page["more"], true);
    EXPECT_TRUE(json::parse(admin.Get("/api/cameras/yard/events?day=2001-01-01").strBody)["events"]
                    .empty());

    const json one = json::parse(admin.Get("/api/cameras/yard/events/2").strBody);
    EXPECT_EQ(one["sequence"], 2);
    EXPECT_EQ(one["picture"], "/api/cameras/yard/events/2/picture");
    EXPECT_EQ(one["clip"], nullptr);
    const CHttpAnswer picture = admin.Get("/api/cameras/yard/events/2/picture");
    EXPECT_EQ(picture.nStatus, 200);
    EXPECT_EQ(picture.Header("content-type"), "image/bmp");
    EXPECT_EQ(picture.strBody.substr(0, 2), "BM");
    EXPECT_EQ(picture.strBody, ReadWholeFile(web.m_strFolder + "/img000002-00.dib"));
    EXPECT_EQ(
        admin.Get("/api/cameras/yard/events/2/picture?download=1").Header("content-disposition"),
        "attachment; filename=\"img000002-00.dib\"");

    for (const char* bad :
         {"/api/cameras/yard/events?day=2001-02-30", "/api/cameras/yard/events?before=x",
          "/api/cameras/yard/events?limit=0"}) {
        EXPECT_EQ(admin.Get(bad).nStatus, 400) << bad;
    }
    for (const char* missing :
         {"/api/cameras/yard/events/0", "/api/cameras/yard/events/-1/picture",
          "/api/cameras/yard/events/2x/picture", "/api/cameras/yard/events/99999",
          "/api/cameras/yard/events/2/clip", "/api/cameras/yard/events/2/log.txt",
          "/api/cameras/yard/events/2147483648/picture"}) {
        const int status = admin.Get(missing).nStatus;
        EXPECT_EQ(status, 404) << missing;
    }
}

// An admin keeps an event from the storage limits and releases it: the mark is the store
// folder's file, which the clean-up and the event browser read; nobody else may change it.
TEST(WebFilesTest, AnAdminKeepsAndReleasesAnEvent) {
    CStoredEventsFixture web;
    CAppConfig config = web.BaseConfig();
    AddUser(config, "guest", "secret-guest", EWebRole::Viewer, {"yard"});
    ASSERT_TRUE(web.Start(config));
    web.StoreEvents(3);
    CHttpClient admin = web.Admin();
    CHttpClient guest = web.Client();
    ASSERT_EQ(guest.Login("guest", "secret-guest").nStatus, 200);
    const auto kept = [&] {
        std::set<int32_t> numbers;
        for (const auto& [prefix, source, number] :
             ParseKeptEvents(ReadWholeFile(web.m_strFolder + "/" + KeptFileName))) {
            numbers.insert(number);
        }
        return numbers;
    };
    const std::string keep = "/api/cameras/yard/events/2/keep";
    const std::vector<std::string> json = {"Content-Type: application/json"};

    CHttpAnswer answer = admin.Post(keep, "keep=1");
    ASSERT_EQ(answer.nStatus, 200) << answer.strBody;
    EXPECT_EQ(json::parse(answer.strBody)["kept"], true);
    EXPECT_EQ(kept(), std::set<int32_t>{2});
    EXPECT_EQ(json::parse(admin.Get("/api/cameras/yard/events/2").strBody)["kept"], true);
    EXPECT_EQ(json::parse(admin.Get("/api/cameras/yard/events/1").strBody)["kept"], false);

    struct CCase {
        CHttpClient* pClient;
        std::string strMethod;
        std::string strPath;
        std::string strBody;
        std::vector<std::string> aHeaders;
        long nStatus;
    };
    const std::vector<std::string> form = {"Content-Type: application/x-www-form-urlencoded"};
    const CCase cases[] = {
        {&guest, "POST", keep, "keep=0", form, 403}, // a viewer only watches
        {&admin, "GET", keep, "", {}, 405},
        {&admin, "POST", keep, "keep=yes", form, 400},
        {&admin, "POST", keep, "", form, 400},
        {&admin, "POST", keep, R"({"keep":1})", json, 400},
        {&admin, "POST", "/api/cameras/yard/events/999/keep", "keep=1", form, 404},
        {&admin, "POST", "/api/cameras/yard/events/0/keep", "keep=1", form, 404},
        {&admin, "POST", "/api/cameras/gate/events/2/keep", "keep=1", form, 404},
        {&admin,
         "POST",
         keep,
         "keep=0",
         {"Content-Type: application/x-www-form-urlencoded", "Origin: http://attacker.example"},
         403},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(c.pClient->Request(c.strMethod, c.strPath, c.strBody, c.aHeaders).nStatus,
                  c.nStatus)
            << c.strMethod << " " << c.strPath << " " << c.strBody;
    }
    EXPECT_EQ(kept(), std::set<int32_t>{2}); // none of them changed the mark

    answer = admin.Post(keep, R"({"keep":false})", json);
    ASSERT_EQ(answer.nStatus, 200) << answer.strBody;
    EXPECT_EQ(json::parse(answer.strBody)["kept"], false);
    EXPECT_TRUE(kept().empty());
    EXPECT_EQ(
        json::parse(admin.Get("/api/cameras/yard/events?limit=5").strBody)["events"][0]["kept"],
        false);
}

// Motion periods from the camera's period log, as the period log writes its lines: the
// list newest first, each event with its period, and the events of one period.
TEST(WebFilesTest, MotionPeriodsAreListedWithTheirEvents) {
    CStoredEventsFixture web;
    ASSERT_TRUE(web.Start(web.BaseConfig()));
    web.StoreEvents(6);
    CCameraSettings naming;
    SetText(naming.m_szStoreDir, web.m_strFolder + "/");
    naming.m_nVideoSource = 0;
    CSystemClock clock;
    CFailureTracker failures(web.m_cameras.Sink(), "yard");
    const CPeriodLog log(clock, failures);
    const int64_t now = clock.Now();
    const CMotionPeriod ended{2, 0, 0, now - 60, now - 50, 2, 3, 12.5, {"person"}, {}};
    const CMotionPeriod going{5, 0, 0, now - 10, now - 10, 0, 0, 0.0, {}, {}};
    std::ofstream(PeriodLogPath(naming)) << log.StartLine(ended) << "\n"
                                         << log.EndLine(ended) << "\n"
                                         << log.StartLine(going) << "\n";

    CHttpClient admin = web.Admin();
    const CHttpAnswer answer = admin.Get("/api/cameras/yard/periods");
    ASSERT_EQ(answer.nStatus, 200) << answer.strBody;
    const json periods = json::parse(answer.strBody)["periods"];
    ASSERT_EQ(periods.size(), 2u) << periods.dump();
    EXPECT_EQ(periods[0]["number"], 5);
    EXPECT_EQ(periods[0]["open"], true);
    EXPECT_EQ(periods[0]["end"], nullptr);
    EXPECT_EQ(periods[0]["events"], nullptr);
    EXPECT_EQ(periods[1]["number"], 2);
    EXPECT_EQ(periods[1]["open"], false);
    EXPECT_EQ(periods[1]["events"], 2);
    EXPECT_EQ(periods[1]["last_event"], 3);
    EXPECT_EQ(periods[1]["labels"], json::array({"person"}));
    EXPECT_EQ(periods[1]["events_url"], "/api/cameras/yard/events?period=2");
    EXPECT_NE(periods[1]["end"], nullptr);

    const auto sequences = [&](const std::string& query) {
        std::vector<std::pair<int, json>> found;
        const json list = json::parse(admin.Get("/api/cameras/yard/events" + query).strBody);
        for (const json& event : list["events"]) {
            found.emplace_back(event["sequence"].get<int>(), event["period"]);
        }
        return found;
    };
    EXPECT_EQ(sequences("?period=2"), (std::vector<std::pair<int, json>>{{3, 2}, {2, 2}}));
    const auto all = sequences("");
    ASSERT_GE(all.size(), 6u);
    for (const auto& [sequence, period] : all) {
        // Events 1 and 4 are outside every period; 5 and later belong to the one going on.
        const json expected = sequence >= 5                    ? json(5)
                              : sequence >= 2 && sequence <= 3 ? json(2)
                                                               : json();
        EXPECT_EQ(period, expected) << "event " << sequence;
    }
    // The camera goes on storing: the open period holds every event at 5 and above so far.
    std::set<int> later;
    for (const auto& [sequence, period] : sequences("?period=5")) {
        EXPECT_GE(sequence, 5);
        later.insert(sequence);
    }
    for (const auto& [sequence, period] : all) {
        EXPECT_TRUE(sequence < 5 || later.count(sequence)) << "event " << sequence;
    }
    for (const char* bad :
         {"/api/cameras/yard/events?period=x", "/api/cameras/yard/events?period=0",
          "/api/cameras/yard/periods?limit=0"}) {
        EXPECT_EQ(admin.Get(bad).nStatus, 400) << bad;
    }
    EXPECT_EQ(json::parse(admin.Get("/api/cameras/yard/periods?limit=1").strBody)["more"], true);
}

struct CRangeCase {
    const char* pRange;
    int nStatus;
    uint64_t nFirst; // of the bytes sent
    int64_t nLength; // -1: to the end
};

TEST(WebFilesTest, ClipsAreServedInTheByteRangesAsked) {
    CStoredEventsFixture web;
    ASSERT_TRUE(web.Start(web.BaseConfig()));
    web.StoreEvents(1);
    const std::string clipPath = web.m_strFolder + "/img000001-00.mp4";
    ASSERT_TRUE(MakeClip(clipPath));
    const std::string clip = ReadWholeFile(clipPath);
    const uint64_t size = clip.size();
    ASSERT_GT(size, 1000u);
    CHttpClient admin = web.Admin();
    const std::string url = "/api/cameras/yard/events/1/clip";

    const CRangeCase cases[] = {
        {"", 200, 0, -1},
        {"bytes=0-99", 206, 0, 100},
        {"bytes=100-", 206, 100, -1},
        {"bytes=-100", 206, size - 100, 100},
        {"bytes=500-400", 200, 0, -1}, // not a range: the whole file
        {"bytes=0-1,5-6", 200, 0, -1}, // several ranges: the whole file
        {"items=0-1", 200, 0, -1},
        {"bytes=0-99999999", 206, 0, -1}, // the end is past the file: to its end
    };
    for (const CRangeCase& test : cases) {
        std::vector<std::string> headers;
        if (*test.pRange) {
            headers.push_back(std::string("Range: ") + test.pRange);
        }
        const CHttpAnswer answer = admin.Get(url, headers);
        EXPECT_EQ(answer.nStatus, test.nStatus) << test.pRange;
        const size_t length = test.nLength < 0 ? size - test.nFirst : size_t(test.nLength);
        EXPECT_EQ(answer.strBody, clip.substr(test.nFirst, length)) << test.pRange;
        EXPECT_EQ(answer.Header("accept-ranges"), "bytes");
        EXPECT_EQ(answer.Header("content-type"), "video/mp4");
        if (test.nStatus == 206) {
            EXPECT_EQ(answer.Header("content-range"), "bytes " + std::to_string(test.nFirst) + "-" +
                                                          std::to_string(test.nFirst + length - 1) +
                                                          "/" + std::to_string(size))
                << test.pRange;
        }
    }
    const CHttpAnswer past = admin.Get(url, {"Range: bytes=" + std::to_string(size) + "-"});
    EXPECT_EQ(past.nStatus, 416);
    EXPECT_EQ(past.Header("content-range"), "bytes */" + std::to_string(size));
    // The event now has its clip.
    EXPECT_EQ(json::parse(admin.Get("/api/cameras/yard/events/1").strBody)["clip"], url);
}

std::string OpenSslFingerprint(const std::string& cert, const std::string& log) {
    const std::string out = log + ".out";
    CTestProcess process;
    process.Start({"/usr/bin/openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", cert},
                  out, log);
    WaitFor([&] { return ReadWholeFile(out).find('\n') != std::string::npos; });
    const std::string text = ReadWholeFile(out);
    const size_t equals = text.find('=');
    return equals == std::string::npos ? "" : text.substr(equals + 1, text.find('\n') - equals - 1);
}

TEST(WebFilesTest, AnyAddressButLoopbackIsServedOverTlsWithAMadeCertificate) {
    CWebFixture web;
    const int port = CTestProcess::FreePort();
    ASSERT_TRUE(web.Start(web.BaseConfig("0.0.0.0:" + std::to_string(port))));
    const std::string cert = web.m_dir.File("certs/cert.pem");
    const std::string key = web.m_dir.File("certs/key.pem");
    struct stat info {};
    ASSERT_EQ(::stat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const CWebServerStatus status = web.m_pServer->Status();
    EXPECT_EQ(status.strUrl, "https://0.0.0.0:" + std::to_string(port) + "/");
    EXPECT_EQ(status.strFingerprint, OpenSslFingerprint(cert, web.m_dir.File("openssl.log")));
    const auto notices = web.Notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_NE(notices[1].find(status.strFingerprint), std::string::npos) << notices[1];

    // A client that checks the certificate against the made one, by the address it dials.
    CHttpClient client("https://127.0.0.1:" + std::to_string(port));
    client.m_strCaFile = cert;
    const CHttpAnswer login = client.Login("admin", "secret-admin");
    ASSERT_EQ(login.nStatus, 200) << curl_easy_strerror(login.eResult);
    ASSERT_EQ(login.aCookies.size(), 1u);
    EXPECT_NE(login.aCookies[0].find("; Secure"), std::string::npos);
    EXPECT_EQ(client.Get("/api/me").nStatus, 200);
    // Without the certificate the client refuses it, as a browser warns.
    CHttpClient unchecked("https://127.0.0.1:" + std::to_string(port));
    unchecked.m_strCaFile = "/etc/ssl/certs/ca-certificates.crt";
    EXPECT_NE(unchecked.Get("/").eResult, CURLE_OK);

    // Plain HTTP on that port is sent to HTTPS, and never served.
    CRawConnection plain("127.0.0.1", port);
    plain.Send("GET /api/me HTTP/1.1\r\nHost: camera.lan:" + std::to_string(port) + "\r\n\r\n");
    plain.Read(5s, "\r\n\r\n");
    EXPECT_EQ(plain.Status(), 301);
    EXPECT_NE(plain.Read(1ms).find("Location: https://camera.lan:" + std::to_string(port) + "/"),
              std::string::npos);

    // The next start keeps the certificate.
    web.m_pServer->Stop();
    ASSERT_TRUE(web.m_pServer->Apply(web.BaseConfig("0.0.0.0:" + std::to_string(port))));
    EXPECT_EQ(web.m_pServer->Status().strFingerprint, status.strFingerprint);
}

TEST(WebFilesTest, TheNamedCertificateIsUsedAndABrokenOneRefused) {
    CSelfSignedCert named;
    ASSERT_TRUE(named.Made());
    CWebFixture web;
    CAppConfig config = web.BaseConfig();
    config.Set("web", "cert", named.Cert());
    config.Set("web", "key", named.Key());
    ASSERT_TRUE(web.Start(config));
    CHttpClient client("https://127.0.0.1:" + std::to_string(web.m_pServer->Port()));
    client.m_strCaFile = named.Cert();
    EXPECT_EQ(client.Get("/").nStatus, 200);
    EXPECT_FALSE(fs::exists(web.m_dir.File("certs/cert.pem"))) << "none made";

    config.Set("web", "key", web.m_dir.File("missing.pem"));
    EXPECT_FALSE(web.m_pServer->Apply(config));
    EXPECT_NE(web.m_pServer->Status().strError.find("missing.pem"), std::string::npos)
        << web.m_pServer->Status().strError;
}

} // namespace
