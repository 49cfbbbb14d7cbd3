// The event browser over a folder of 100,000 events: how long until the first screen is
// there (rows, then the thumbnails on it, from a cold and a warm thumbnail cache), what a
// poll of the running camera costs, and what one new event costs the model.

#include "actions/EventName.h"
#include "browser/EventBrowser.h"
#include "browser/EventFeed.h"
#include "browser/EventIndex.h"
#include "browser/EventListModel.h"
#include "platform/SystemClock.h"

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QTest>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// The machine's clock, as the program's browser reads clips on it.
const CSystemClock g_clock;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int32_t EventCount = 100000;
constexpr int PictureWidth = 640;
constexpr int PictureHeight = 480;
constexpr int WaitMs = 10000;

// A camera folder of EventCount events, each with a JPEG (hard links of one real 640 x 480
// picture) and a log line with every column, made once for all benchmarks.
struct CEventFolder {
    CEventFolder() {
        std::string pattern = (fs::temp_directory_path() / "ombrelix-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? pattern : fs::temp_directory_path().string();
        std::snprintf(camera.m_szStoreDir, sizeof camera.m_szStoreDir, "%s", path.c_str());
        std::snprintf(camera.m_szNamePrefix, sizeof camera.m_szNamePrefix, "img");
        camera.m_nVideoSource = 0;

        QImage picture(PictureWidth, PictureHeight, QImage::Format_RGB888);
        QPainter painter(&picture);
        painter.fillRect(picture.rect(), QLinearGradient(0, 0, PictureWidth, PictureHeight));
        painter.drawEllipse(picture.rect().adjusted(100, 100, -100, -100));
        painter.end();
        const std::string original = path + "/picture.jpg";
        picture.save(QString::fromStdString(original), "JPG");

        std::ofstream log(path + "/log00.txt", std::ios::binary);
        log << "\nSeq#\tTime-Date\t\tCamara\tFile Name\tcause\tposition\tcolor\t";
        for (int32_t sequence = 1; sequence <= EventCount; ++sequence) {
            const std::string stem = EventFileStem(camera, sequence);
            ::link(original.c_str(), (path + "/" + stem + ".jpg").c_str());
            char time[32];
            std::snprintf(time, sizeof time, "%02d:%02d:%02d/%02d-%02d-2026", sequence / 3600 % 24,
                          sequence / 60 % 60, sequence % 60, 1 + sequence / 8640 % 12,
                          1 + sequence / 360 % 28);
            log << "\n"
                << sequence << "\t" << time << "\t00\t" << stem << "\tdetect.\t(123,045)\t"
                << "(010,020,030)\t";
        }
    }
    ~CEventFolder() {
        std::error_code error;
        fs::remove_all(path, error);
    }
    std::string path;
    CCameraSettings camera;
};

CEventFolder& Folder() {
    static CEventFolder folder;
    return folder;
}

// The placeholder a thumbnail shows while it is being made: that of a picture that is
// not there yet.
QImage LoadingPlaceholder() {
    CCameraSettings camera = Folder().camera;
    std::snprintf(camera.m_szNamePrefix, sizeof camera.m_szNamePrefix, "absent");
    CThumbnailCache thumbnails(g_clock, QString::fromStdString(Folder().path + "/absent-cache"));
    CEventListModel model(CEventNames(camera), &thumbnails);
    model.SetEvents({{1, 0, EEventCause::Motion, EventFile::Jpeg}});
    return model.index(0).data(Qt::DecorationRole).value<QPixmap>().toImage();
}

// True when every item on the first screen shows its thumbnail, not a placeholder.
bool FirstScreenThumbnailsDone(CEventBrowser& browser, const QImage& loading) {
    QListView* view = browser.View();
    const QRect screen = view->viewport()->rect();
    int row = 0;
    for (; row < browser.Model()->rowCount(); ++row) {
        const QModelIndex index = browser.Model()->index(row);
        if (!view->visualRect(index).intersects(screen)) {
            break;
        }
        if (index.data(Qt::DecorationRole).value<QPixmap>().toImage() == loading) {
            return false;
        }
    }
    return row > 0;
}

// From opening the browser to its first screen: the rows in the model and painted, then
// the thumbnails of the first screen. cold: a thumbnail cache without this folder.
void FirstScreen(benchmark::State& state, bool cold) {
    CEventFolder& folder = Folder();
    const QString cache = QString::fromStdString(folder.path + "/cache");
    const QImage loading = LoadingPlaceholder();
    double rowsSeconds = 0;
    double thumbnailSeconds = 0;
    for (auto _ : state) {
        if (cold) {
            fs::remove_all(cache.toStdString());
        }
        const auto start = Clock::now();
        CEventBrowser browser(folder.camera, "bench", g_clock, nullptr, cache);
        browser.show();
        if (!QTest::qWaitFor([&] { return browser.Model()->rowCount() == EventCount; }, WaitMs)) {
            state.SkipWithError("the rows did not come");
            return;
        }
        browser.View()->viewport()->grab();
        const auto rows = Clock::now();
        const bool thumbnails = QTest::qWaitFor(
            [&] {
                browser.View()->viewport()->grab();
                return FirstScreenThumbnailsDone(browser, loading);
            },
            WaitMs);
        if (!thumbnails) {
            state.SkipWithError("the thumbnails did not come");
            return;
        }
        const auto done = Clock::now();
        const double seconds = std::chrono::duration<double>(done - start).count();
        state.SetIterationTime(seconds);
        rowsSeconds += std::chrono::duration<double>(rows - start).count();
        thumbnailSeconds += seconds;
    }
    state.counters["rows_s"] = rowsSeconds / static_cast<double>(state.iterations());
    state.counters["thumbnails_s"] = thumbnailSeconds / static_cast<double>(state.iterations());
}

void BM_FirstScreenColdCache(benchmark::State& state) {
    FirstScreen(state, true);
}
void BM_FirstScreenWarmCache(benchmark::State& state) {
    FirstScreen(state, false);
}
BENCHMARK(BM_FirstScreenColdCache)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstScreenWarmCache)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The worker's first reading of the folder and the log, and the events as a list.
void BM_IndexFirstRead(benchmark::State& state) {
    for (auto _ : state) {
        CEventIndex index{CEventNames(Folder().camera)};
        index.Update();
        benchmark::DoNotOptimize(index.Events());
    }
}
BENCHMARK(BM_IndexFirstRead)->Unit(benchmark::kMillisecond);

// A poll while the camera stores events: a new line in the log and a changed folder.
void BM_IndexPollAfterEvent(benchmark::State& state) {
    CEventFolder& folder = Folder();
    CEventIndex index{CEventNames(folder.camera)};
    index.Update();
    const std::string probe = folder.path + "/probe";
    for (auto _ : state) {
        std::ofstream(probe) << "x";
        fs::remove(probe);
        benchmark::DoNotOptimize(index.Update());
        benchmark::DoNotOptimize(index.Events());
    }
}
BENCHMARK(BM_IndexPollAfterEvent)->Unit(benchmark::kMillisecond);

// One new event at the top of 100,000 rows.
void BM_ModelOneNewEvent(benchmark::State& state) {
    CEventIndex index{CEventNames(Folder().camera)};
    index.Update();
    std::vector<CEventRecord> events = index.Events();
    std::vector<CEventRecord> next = events;
    next.insert(next.begin(), CEventRecord{EventCount + 1, 0, EEventCause::Motion, 0});
    CThumbnailCache thumbnails(g_clock, QString::fromStdString(Folder().path + "/cache"));
    CEventListModel model(CEventNames(Folder().camera), &thumbnails);
    for (auto _ : state) {
        state.PauseTiming();
        model.SetEvents(events);
        state.ResumeTiming();
        model.SetEvents(next);
    }
}
BENCHMARK(BM_ModelOneNewEvent)->Unit(benchmark::kMillisecond);

// One new event at the top of a shown grid of 100,000: the rows' signals, the view's new
// layout and the next paint, all on the user-interface thread.
void BM_ShownGridOneNewEvent(benchmark::State& state) {
    CEventFolder& folder = Folder();
    CEventBrowser browser(folder.camera, "bench", g_clock, nullptr,
                          QString::fromStdString(folder.path + "/cache"));
    browser.show();
    if (!QTest::qWaitFor([&] { return browser.Model()->rowCount() == EventCount; }, WaitMs)) {
        state.SkipWithError("the rows did not come");
        return;
    }
    browser.Feed()->blockSignals(true); // only this benchmark's lists reach the model
    CEventIndex index{CEventNames(folder.camera)};
    index.Update();
    const std::vector<CEventRecord> events = index.Events();
    std::vector<CEventRecord> next = events;
    next.insert(next.begin(), CEventRecord{EventCount + 1, 0, EEventCause::Motion, 0});
    for (auto _ : state) {
        state.PauseTiming();
        browser.Model()->SetEvents(events);
        QCoreApplication::processEvents();
        browser.View()->viewport()->grab();
        state.ResumeTiming();
        browser.Model()->SetEvents(next);
        QCoreApplication::processEvents();
        browser.View()->viewport()->grab();
    }
}
BENCHMARK(BM_ShownGridOneNewEvent)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Folder();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
