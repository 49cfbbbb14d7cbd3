// Key-to-repaint latency of the window while cameras run: idle (no camera), one camera
// watching the pattern, and that camera uploading every event to an FTP server that is
// frozen (it keeps its sockets and answers nothing). A timed process, not a Google
// Benchmark: each case posts Presses key presses to a line edit, 20 ms apart, and takes
// the time from the press to the line edit's next paint.
//   bench_window [PRESSES]
#include "app/MainFrame.h"
#include "app/OmbrelixApp.h"
#include "app/OmbrelixView.h"
#include "camera/CameraFile.h"

#include "platform/SystemClock.h"
#include "platform/SystemPlatform.h"
#include "tests/FtpServer.h"
#include "tests/TempDir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

constexpr int PressGapMs = 20;
constexpr int WarmupMs = 1500;

// Notes when its watched widget paints.
class CPaintWatch : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            m_bPainted = true;
        }
        return false;
    }
    bool m_bPainted = false;
};

void RunFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// Milliseconds from each key press to the paint it causes, sorted.
std::vector<double> KeyToRepaint(int presses) {
    QLineEdit edit;
    edit.resize(200, 30);
    edit.show();
    CPaintWatch watch;
    edit.installEventFilter(&watch);
    RunFor(100);
    std::vector<double> latencies;
    for (int i = 0; i < presses; ++i) {
        watch.m_bPainted = false;
        QElapsedTimer timer;
        timer.start();
        QCoreApplication::postEvent(
            &edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
        while (!watch.m_bPainted && timer.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
        RunFor(PressGapMs);
    }
    std::sort(latencies.begin(), latencies.end());
    return latencies;
}

void Print(const char* label, const std::vector<double>& ms) {
    const auto at = [&ms](double share) { return ms[size_t(share * double(ms.size() - 1))]; };
    std::printf("%-34s median %6.2f ms  p95 %6.2f ms  max %7.2f ms\n", label, at(0.5), at(0.95),
                ms.back());
}

// A camera of the pattern source firing on every tick, storing DIB files, optionally
// uploading them.
std::string WriteCamera(const CTempDir& dir, const std::string& name, const std::string& server) {
    CCameraSettings settings;
    FillNewCameraDefaults(settings, dir.Path());
    settings.m_nVideoSource = 0;
    settings.m_nDetectionLevel = 1;
    settings.m_nWindowX1 = 640;
    settings.m_nWindowY1 = 480;
    if (!server.empty()) {
        settings.m_bMotionFtp = 1;
        SetText(settings.m_szFtpServer, server);
        SetText(settings.m_szFtpDir, "");
    }
    WriteCameraFile(settings, dir.File(name));
    return dir.File(name);
}

// Milliseconds of key-to-repaint while the program runs the cameras of files.
std::vector<double> WithCameras(const CTempDir& dir, const std::vector<std::string>& files,
                                int presses) {
    const CSystemClock clock;
    const CSystemPlatform platform;
    COmbrelixApp app(clock, platform);
    CCommandLineInfo commandLine;
    commandLine.m_files = files;
    if (!app.InitInstance(commandLine)) {
        std::fprintf(stderr, "bench_window: the program did not start\n");
        return {0};
    }
    RunFor(WarmupMs);
    std::vector<double> latencies = KeyToRepaint(presses);
    const COmbrelixView* view = app.MainFrame()->ActiveView();
    std::printf("  (%d events while measuring)\n", view ? int(view->Sequence()) : -1);
    (void)dir;
    return latencies;
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("OMBRELIX_VIDEO_DRIVERS", "pattern");
    qputenv("OMBRELIX_NO_INSTALL", "1");
    QApplication application(argc, argv);
    const int presses = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;

    CTempDir dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    CFtpServer server;
    if (server.State() != CFtpServer::Status::Running) {
        std::fprintf(stderr, "bench_window: the FTP server (python3-pyftpdlib) did not start\n");
        return 1;
    }

    Print("idle (no camera)", KeyToRepaint(presses));
    Print("one camera", WithCameras(dir, {WriteCamera(dir, "plain.cam", "")}, presses));
    server.Freeze();
    Print("one camera, its FTP server frozen",
          WithCameras(dir, {WriteCamera(dir, "frozen.cam", server.Address())}, presses));
    server.Thaw();
    std::filesystem::current_path(previous);
    return 0;
}
