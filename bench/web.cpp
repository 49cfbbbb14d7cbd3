// The web view under load, as a timed process (one run, figures printed):
//   1. CPU of the process per added viewer of one 1280 x 720 camera at 5 pictures a second,
//      1 to 50 viewers (the viewers are a child process, so their reading is not counted);
//   2. page load to first picture on loopback, with nobody watching before (the camera's
//      frames start only then) and with someone watching already;
//   3. stored event to a live-update client (file time to message arrival);
//   4. 1,000 idle connections: memory, and a viewer's picture rate beside them.
//   bench_web [SECONDS per measure, 10 unless given] [cpu: the first measure only]
#include "platform/AppConfig.h"
#include "tests/TempDir.h"
#include "tests/TestProcess.h"
#include "tests/web/HttpClient.h"
#include "tests/web/PatternCameras.h"
#include "tests/web/RawConnection.h"
#include "tests/web/UpdatesClient.h"
#include "web/WebServer.h"
#include "web/WebUsers.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int Width = 1280;
constexpr int Height = 720;
constexpr auto FrameTick = 200ms; // 5 pictures a second
constexpr auto EventTick = 400ms;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long RssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

std::string Request(const std::string& path, const std::string& cookie) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n\r\n";
}

// A child process holding count connections: live streams read as fast as they come, or
// idle kept-alive connections after one page each. It writes one byte to ready once all
// are set up, then runs until killed. Source addresses 127.0.0.2 ... keep each under the
// per-address bound.
pid_t StartClients(int port, const std::string& cookie, int count, bool stream, int ready) {
    const pid_t child = ::fork();
    if (child != 0) {
        return child;
    }
    std::vector<std::unique_ptr<CRawConnection>> connections;
    for (int i = 0; i < count; ++i) {
        const std::string from = "127.0.0." + std::to_string(2 + i % 63);
        connections.push_back(std::make_unique<CRawConnection>(from, port));
        connections.back()->Send(Request(stream ? "/api/cameras/bench/live.mjpg" : "/", cookie));
    }
    for (auto& connection : connections) {
        connection->Read(10s, stream ? "image/jpeg" : "</html>");
    }
    const char byte = 1;
    (void)::write(ready, &byte, 1);
    for (;;) {
        for (auto& connection : connections) {
            if (stream) {
                connection->Read(1ms);
                connection->Discard();
            }
        }
        if (!stream) {
            ::pause();
        }
    }
}

void StopClients(pid_t child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

void WaitReady(int ready) {
    char byte = 0;
    pollfd entry{ready, POLLIN, 0};
    if (::poll(&entry, 1, 30000) > 0) {
        (void)::read(ready, &byte, 1);
    }
}

// Pictures a viewer gets in duration.
int PicturesIn(int port, const std::string& cookie, std::chrono::milliseconds duration) {
    CRawConnection viewer("127.0.0.1", port);
    viewer.Send(Request("/api/cameras/bench/live.mjpg", cookie));
    const auto end = Clock::now() + duration;
    int pictures = 0;
    size_t scanned = 0;
    while (Clock::now() < end) {
        const std::string& data = viewer.Read(50ms);
        for (size_t at = data.find("Content-Type: image/jpeg", scanned); at != std::string::npos;
             at = data.find("Content-Type: image/jpeg", at + 1)) {
            ++pictures;
            scanned = at + 1;
        }
    }
    return pictures;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    std::signal(SIGPIPE, SIG_IGN);
    CTempDir dir;
    CWebFeed feed;
    // The pattern at 1280 x 720, or the sources OMBRELIX_VIDEO_DRIVERS names (bench/web_motion.sh
    // gives a network camera's stream, the footage Debian's motion watches too).
    const bool fromEnvironment = std::getenv("OMBRELIX_VIDEO_DRIVERS") != nullptr;
    std::unique_ptr<CPatternCameras> pCameras =
        fromEnvironment
            ? std::make_unique<CPatternCameras>(feed, CPatternCameras::CFromEnvironment{})
            : std::make_unique<CPatternCameras>(feed, SFrameSize{Width, Height});
    CPatternCameras& cameras = *pCameras;
    if (cameras.SourceCount() == 0) {
        std::fputs("bench_web: no video source\n", stderr);
        return 1;
    }
    // The measured camera: every frame processed, nothing stored (its cost is the same
    // whatever the viewers); a second one stores an event on every tick, for the event
    // latency.
    cameras.Add(
        "bench", dir.Path() + "/", 0,
        [](CCameraSettings& s) {
            s.m_bMotionDetection = 0;
            s.m_bStoreLog = 0;
        },
        FrameTick);
    std::filesystem::create_directory(dir.File("events"));
    cameras.Add(
        "events", dir.File("events") + "/", 0,
        [](CCameraSettings& s) { SetText(s.m_szNamePrefix, "ev"); }, EventTick);

    CAppConfig config;
    config.Set("web", "listen", "127.0.0.1:" + std::to_string(CTestProcess::FreePort()));
    CWebUser user{"bench", "", EWebRole::Admin, {}};
    std::string error;
    HashWebPassword("bench-password", user.strHash, error);
    WriteWebUser(config, user);
    CWebServerOptions options;
    options.pDiagnostics = &cameras.Sink();
    CWebServer server(cameras, feed, options);
    if (!server.Apply(config)) {
        std::fprintf(stderr, "bench_web: not started: %s\n", server.Status().strError.c_str());
        return 1;
    }
    const int port = server.Port();
    CHttpClient client("http://127.0.0.1:" + std::to_string(port));
    client.Login("bench", "bench-password");
    const std::string cookie = client.m_strCookie;
    int ready[2];
    if (::pipe(ready) != 0) {
        return 1;
    }

    std::printf("1. CPU of the process, one camera (%s) at 5 pictures a second, %d s each\n",
                fromEnvironment ? std::getenv("OMBRELIX_VIDEO_DRIVERS") : "pattern 1280 x 720",
                seconds);
    std::printf("   viewers  CPU %% of a core  per added viewer  pictures/s  KB/picture\n");
    double cpuOne = 0.0;
    for (const int viewers : {0, 1, 2, 5, 10, 25, 50}) {
        pid_t child = 0;
        if (viewers > 0) {
            child = StartClients(port, cookie, viewers, true, ready[1]);
            WaitReady(ready[0]);
        }
        std::this_thread::sleep_for(1s);
        const uint64_t encoded0 = server.Status().nPicturesEncoded;
        const double cpu0 = CpuSeconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = (CpuSeconds() - cpu0) / elapsed * 100.0;
        const double rate = double(server.Status().nPicturesEncoded - encoded0) / elapsed;
        const CHttpAnswer shot = client.Get("/api/cameras/bench/snapshot.jpg");
        const std::string& snapshot = shot.strBody;
        if (shot.nStatus != 200) {
            std::fprintf(stderr, "snapshot: %ld %s %s\n", shot.nStatus, shot.strBody.c_str(),
                         curl_easy_strerror(shot.eResult));
        }
        if (viewers == 1) {
            cpuOne = cpu;
        }
        if (viewers > 1) {
            std::printf("   %7d  %15.2f  %16.3f  %10.1f  %10.1f\n", viewers, cpu,
                        (cpu - cpuOne) / (viewers - 1), rate, double(snapshot.size()) / 1024.0);
        } else {
            std::printf("   %7d  %15.2f  %16s  %10.1f  %10.1f\n", viewers, cpu, "-", rate,
                        double(snapshot.size()) / 1024.0);
        }
        if (child != 0) {
            StopClients(child);
        }
    }

    if (argc > 2 && std::string(argv[2]) == "cpu") {
        server.Stop();
        cameras.StopAll();
        return 0;
    }
    std::printf("2. page load to first picture on loopback (median of 10)\n");
    for (const bool warm : {false, true}) {
        pid_t watcher = 0;
        if (warm) {
            watcher = StartClients(port, cookie, 1, true, ready[1]);
            WaitReady(ready[0]);
        }
        std::vector<double> times;
        for (int trial = 0; trial < 10; ++trial) {
            if (!warm) {
                std::this_thread::sleep_for(1s); // nobody watches: the camera keeps no frames
            }
            const auto start = Clock::now();
            CRawConnection page("127.0.0.1", port);
            page.Send(Request("/", cookie));
            page.Read(5s, "</html>");
            page.Send(Request("/cameras.js", cookie));
            page.Read(5s, "setInterval");
            page.Send(Request("/api/cameras", cookie));
            page.Read(5s, "\"user\"");
            CRawConnection live("127.0.0.1", port);
            live.Send(Request("/api/cameras/bench/live.mjpg", cookie));
            // The first part complete: its header, then its bytes up to the next boundary.
            for (const auto deadline = Clock::now() + 5s; Clock::now() < deadline;) {
                const std::string& data = live.Read(5ms);
                const size_t length = data.find("Content-Length: ");
                const size_t body = data.find("\r\n\r\n", length);
                if (length != std::string::npos && body != std::string::npos &&
                    data.size() >= body + 4 + std::stoul(data.substr(length + 16))) {
                    break;
                }
            }
            times.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::printf("   %-32s %6.1f ms (max %.1f)\n",
                    warm ? "someone watches already:" : "nobody watching before:", Median(times),
                    *std::max_element(times.begin(), times.end()));
        if (watcher != 0) {
            StopClients(watcher);
        }
    }

    std::printf("3. stored event to a live-update client (median of 20)\n");
    {
        CUpdatesClient updates;
        updates.Connect(port, cookie);
        std::vector<double> delays;
        while (delays.size() < 20) {
            const auto message = updates.NextOf("event", "events", 5s);
            if (!message) {
                break;
            }
            const timespec arrived = [] {
                timespec now{};
                clock_gettime(CLOCK_REALTIME, &now);
                return now;
            }();
            char name[64];
            std::snprintf(name, sizeof name, "ev%06d-00.dib",
                          (*message)["event"]["sequence"].get<int>());
            struct stat info {};
            if (::stat(dir.File("events/" + std::string(name)).c_str(), &info) == 0) {
                delays.push_back(double(arrived.tv_sec - info.st_mtim.tv_sec) * 1000.0 +
                                 double(arrived.tv_nsec - info.st_mtim.tv_nsec) / 1e6);
            }
        }
        std::printf("   %.1f ms (max %.1f) over %zu events\n", Median(delays),
                    delays.empty() ? 0.0 : *std::max_element(delays.begin(), delays.end()),
                    delays.size());
    }

    std::printf("4. 1,000 idle connections\n");
    {
        const int before = PicturesIn(port, cookie, std::chrono::seconds(seconds / 2));
        const long rss0 = RssKiB();
        const pid_t idle = StartClients(port, cookie, 1000, false, ready[1]);
        WaitReady(ready[0]);
        std::this_thread::sleep_for(1s);
        const long rss1 = RssKiB();
        const int open = server.Status().nConnections;
        const int beside = PicturesIn(port, cookie, std::chrono::seconds(seconds / 2));
        std::printf("   open %d, memory %+.1f MB (%.1f KB each); a viewer got %d pictures in %d s "
                    "alone, %d beside them\n",
                    open, double(rss1 - rss0) / 1024.0, double(rss1 - rss0) / 1000.0, before,
                    seconds / 2, beside);
        StopClients(idle);
    }
    server.Stop();
    cameras.StopAll();
    return 0;
}
