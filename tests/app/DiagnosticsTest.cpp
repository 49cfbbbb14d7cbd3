#include "AppFixture.h"

#include "platform/Diagnostics.h"

#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

// Standard error goes to a file while the object lives.
class CStderrCapture {
public:
    explicit CStderrCapture(std::string path) : m_strPath(std::move(path)) {
        std::fflush(stderr);
        m_nSaved = ::dup(STDERR_FILENO);
        const int fd = ::open(m_strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CStderrCapture() { Restore(); }
    // Ends the capture; what was written.
    std::string Text() {
        Restore();
        return ReadWholeFile(m_strPath);
    }

private:
    void Restore() {
        if (m_nSaved >= 0) {
            std::fflush(stderr);
            ::dup2(m_nSaved, STDERR_FILENO);
            ::close(m_nSaved);
            m_nSaved = -1;
        }
    }
    std::string m_strPath;
    int m_nSaved = -1;
};

// The program's own lines of a capture (Qt's warnings go to standard error too).
std::string OmbrelixLines(const std::string& text) {
    std::string lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        if (line.rfind("ombrelix: ", 0) == 0) {
            lines += line + "\n";
        }
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Rows of the picture that hold pure red pixels (the failure lines; the cameras of these
// tests filter the red out of the picture).
int RedRows(const QImage& image, int& firstRow) {
    int rows = 0;
    firstRow = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == qRgb(255, 0, 0)) {
                firstRow = firstRow < 0 ? y : firstRow;
                ++rows;
                break;
            }
        }
    }
    return rows;
}

CDiagnostic Failure(const std::string& camera, const std::string& object, bool ended = false) {
    return CDiagnostic{camera, "cannot write image", object, ended ? "" : "No space left on device",
                       ended};
}

class DiagnosticsTest : public CAppFixture {
protected:
    COmbrelixView* OpenCamera(const std::string& name) {
        CChildFrame* frame = Frame().OpenDocumentFile(WriteCamera(name, 0, [](CCameraSettings& s) {
            s.m_nRedPercent = 0;
            s.m_bMotionDetection = 0;
        }));
        return frame ? frame->GetActiveView() : nullptr;
    }

    // Reports from a thread of its own, as a camera's worker does, then lets the window
    // take the report in.
    static void ReportFromWorker(const IDiagnosticSink& sink, const CDiagnostic& diagnostic) {
        std::thread worker([&] { sink.Report(diagnostic); });
        worker.join();
        Wait(50);
    }
};

} // namespace

TEST_F(DiagnosticsTest, AFailureShowsInItsCameraAndTheStatusBarUntilItEnds) {
    ::setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1);
    Start();
    COmbrelixView* view = OpenCamera("garden.cam");
    ASSERT_NE(view, nullptr);
    Run(500);
    int firstRed = -1;
    ASSERT_EQ(RedRows(view->grab().toImage(), firstRed), 0);

    CStderrCapture stderrCapture(m_dir.File("stderr.txt"));
    ReportFromWorker(view->Messages(), Failure("garden", "/srv/images"));
    const QImage failing = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ReportFromWorker(view->Messages(), Failure("garden", "/srv/images", true));
    const QImage recovered = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const std::string lines = OmbrelixLines(stderrCapture.Text());

    // Standard error has one line at the start and one at the end.
    EXPECT_EQ(lines, "ombrelix: garden: cannot write image: /srv/images: No space left on device\n"
                     "ombrelix: garden: image writing works again: /srv/images\n");
    // The camera's overlay: a red line under the time, gone after the recovery.
    EXPECT_GT(RedRows(failing, firstRed), 3);
    EXPECT_GE(firstRed, 9); // below the time's line
    EXPECT_LT(firstRed, 30);
    EXPECT_EQ(RedRows(recovered, firstRed), 0);
    EXPECT_EQ(Frame().StatusText(), QStringLiteral("Ready"));
}

// A camera's name and a server's reply are shown as the text they are: no heading, no
// picture of this machine, and no second line in the status bar.
TEST_F(DiagnosticsTest, NamesAndRepliesAreShownAsPlainText) {
    ::setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1);
    Start();
    const std::string picture = m_dir.File("big.png");
    QImage big(300, 300, QImage::Format_RGB32);
    big.fill(Qt::red);
    ASSERT_TRUE(big.save(QString::fromStdString(picture)));
    const std::string name = "<h1>BIG</h1><img src=\"" + picture + "\">";
    CChildFrame* frame = Frame().OpenDocumentFile(
        WriteCamera("markup.cam", 0, [&](CCameraSettings& s) { s.SetExtension("name", name); }));
    ASSERT_NE(frame, nullptr);
    CStderrCapture quiet(m_dir.File("stderr.txt"));
    ReportFromWorker(frame->GetActiveView()->Messages(),
                     CDiagnostic{name, "mail not sent", "smtp://127.0.0.1:2525",
                                 "220 <h1>..</h1><img src=\"" + picture + "\">\nombrelix: x",
                                 false});
    const QString line = QString::fromStdString(
        "ombrelix: " + name + ": mail not sent: smtp://127.0.0.1:2525: 220 <h1>..</h1><img src=\"" +
        picture + "\">\\nombrelix: x");
    EXPECT_EQ(Frame().StatusText(), line);
    QLabel* pane = nullptr;
    for (QLabel* label : Frame().statusBar()->findChildren<QLabel*>()) {
        pane = label->text() == line ? label : pane;
    }
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->textFormat(), Qt::PlainText);
    EXPECT_LT(pane->sizeHint().height(), 2 * pane->fontMetrics().height());

    // A name in a menu shows its '&' instead of marking a key with it.
    ASSERT_NE(Frame().OpenDocumentFile(WriteCamera("R&D.cam", 0)), nullptr);
    EXPECT_EQ(RecentAction(0)->text(),
              QStringLiteral("&1 ") + QString::fromStdString(m_dir.File("R&&D.cam")));

    // The real message box too (the fixture's hook answers boxes without showing them).
    SetStopMessageHook({});
    Qt::TextFormat shown = Qt::AutoText;
    AnswerDialog<QMessageBox>([&](QMessageBox* box) {
        shown = box->textFormat();
        box->accept();
    });
    ShowStopMessage(&Frame(), QString::fromStdString(name));
    EXPECT_EQ(shown, Qt::PlainText);
}

// In a 320-px window a long failure wraps, the reason at its end always in view; the whole
// text is the view's tooltip, as plain text.
TEST(FailureOverlayTest, LongFailuresWrapAndKeepTheirReason) {
    const QString text = QStringLiteral(
        "cannot write image: /srv/cameras/garden/a/long/folder/of/the/images: No space left on "
        "device");
    for (const int width : {312, 200, 120}) {
        SCOPED_TRACE(width);
        const QStringList lines = WrapOverlayText(text, width, 3);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_LE(lines.size(), 3);
        for (const QString& line : lines) {
            EXPECT_LE(QFontMetrics(OverlayFont()).horizontalAdvance(line), width)
                << line.toStdString();
        }
        EXPECT_TRUE(lines.back().endsWith(QStringLiteral("device"))) << lines.back().toStdString();
    }
    EXPECT_EQ(WrapOverlayText(QStringLiteral("short"), 312, 3), QStringList{"short"});
}

TEST_F(DiagnosticsTest, TheWholeFailureIsTheViewsTooltipAsPlainText) {
    ::setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1);
    Start();
    COmbrelixView* view = OpenCamera("garden.cam");
    ASSERT_NE(view, nullptr);
    CStderrCapture quiet(m_dir.File("stderr.txt"));
    ReportFromWorker(view->Messages(), Failure("garden", "/srv/<b>images</b>"));
    EXPECT_EQ(view->toolTip(),
              QStringLiteral("<qt>cannot write image: /srv/&lt;b&gt;images&lt;/b&gt;: "
                             "No space left on device</qt>"));
    ReportFromWorker(view->Messages(), Failure("garden", "/srv/<b>images</b>", true));
    EXPECT_TRUE(view->toolTip().isEmpty());
}

TEST_F(DiagnosticsTest, StatusBarShowsTheNewestFailureInProgressOfAnyCamera) {
    ::setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1);
    Start();
    COmbrelixView* garden = OpenCamera("garden.cam");
    COmbrelixView* door = OpenCamera("door.cam");
    ASSERT_TRUE(garden && door);
    CStderrCapture quiet(m_dir.File("stderr.txt"));
    const QString gardenLine = QStringLiteral(
        "ombrelix: garden: cannot write image: /srv/garden: No space left on device");
    const QString doorLine =
        QStringLiteral("ombrelix: door: cannot write image: /srv/door: No space left on device");

    ReportFromWorker(garden->Messages(), Failure("garden", "/srv/garden"));
    EXPECT_EQ(Frame().StatusText(), gardenLine);
    ReportFromWorker(door->Messages(), Failure("door", "/srv/door"));
    EXPECT_EQ(Frame().StatusText(), doorLine);
    // Each camera's overlay holds only its own failure.
    ASSERT_EQ(garden->Failures().Lines().size(), 1u);
    EXPECT_EQ(QString::fromStdString(garden->Failures().Lines()[0]), gardenLine);
    // Its overlay names what failed, on what and why; the window is the camera's own.
    EXPECT_EQ(garden->Failures().Descriptions(),
              std::vector<std::string>{"cannot write image: /srv/garden: No space left on device"});
    // The newest ends: the older one still in progress shows again.
    ReportFromWorker(door->Messages(), Failure("door", "/srv/door", true));
    EXPECT_EQ(Frame().StatusText(), gardenLine);
    // An end of a failure that never started changes nothing.
    ReportFromWorker(door->Messages(), Failure("door", "/srv/other", true));
    EXPECT_EQ(Frame().StatusText(), gardenLine);
    // A camera keeps its failure while a window of it is open, and takes it along when
    // its last window closes.
    Frame().MdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(garden->parentWidget()));
    Frame().OnWindowNew();
    COmbrelixView* second = Frame().ActiveView();
    ASSERT_TRUE(second && second != garden);
    garden->parentWidget()->close();
    Wait(50);
    EXPECT_EQ(Frame().StatusText(), gardenLine);
    second->parentWidget()->close();
    Wait(50);
    EXPECT_EQ(Frame().StatusText(), QStringLiteral("Ready"));
}

TEST_F(DiagnosticsTest, ManyWorkersAtOnceLoseNoReport) {
    ::setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1);
    Start();
    COmbrelixView* view = OpenCamera("garden.cam");
    ASSERT_NE(view, nullptr);
    CStderrCapture quiet(m_dir.File("stderr.txt"));
    constexpr int Workers = 8;
    std::vector<std::thread> workers;
    for (int i = 0; i < Workers; ++i) {
        workers.emplace_back(
            [view, i] { view->Messages().Report(Failure("garden", "/srv/" + std::to_string(i))); });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    Wait(50);
    EXPECT_EQ(view->Failures().Lines().size(), size_t(Workers));
    int lines = 0;
    const std::string text = OmbrelixLines(quiet.Text());
    for (char c : text) {
        lines += c == '\n';
    }
    EXPECT_EQ(lines, Workers) << text;
}
