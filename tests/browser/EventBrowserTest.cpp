#include "browser/EventBrowser.h"

#include "browser/EventFeed.h"
#include "browser/EventListModel.h"
#include "platform/SystemClock.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/platform/ScopedEnvironment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Clips are read on wall time.
const CSystemClock g_clock;

constexpr int WaitMs = 10000;

// Takes the links the desktop would open, in place of the desktop's handler.
class CUrlReceiver : public QObject {
    Q_OBJECT
public:
    CUrlReceiver() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open"); }
    ~CUrlReceiver() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    Q_INVOKABLE void Open(const QUrl& url) { m_aUrls.push_back(url); }
    QList<QUrl> m_aUrls;
};

// A camera folder with three events of two days: a JPEG, a clip beside a BMP, a DIB.
struct CBrowserFixture {
    CBrowserFixture() {
        const std::string log = dir.File("log00.txt");
        AppendLogLine(log, "Seq#\tTime-Date\t\tFile Name\tcause\t");
        AppendLogLine(log, EventLogLine(camera, 1, "23:59:58/05-31-2026"));
        AppendLogLine(log, EventLogLine(camera, 2, "00:00:01/06-01-2026", "capture"));
        AppendLogLine(log, EventLogLine(camera, 3, "00:00:05/06-01-2026"));
        WriteEventPicture(camera, 1, ".jpg");
        WriteEventPicture(camera, 2, ".bmp");
        WriteWholeFile(dir.File("img000002-00.mp4"), "clip");
        WriteEventPicture(camera, 3, ".dib");
    }
    // The browser's model once its feed has read the folder with at least rows events.
    bool WaitForRows(CEventBrowser& browser, int rows) {
        return QTest::qWaitFor([&] { return browser.Model()->rowCount() >= rows; }, WaitMs);
    }

    CTempDir dir;
    CCameraSettings camera = BrowserCamera(dir.Path());
    QString cache = QString::fromStdString(dir.File("cache"));
};

TEST(EventBrowserTest, ShowsTheCamerasEventsNewestFirstWithTheirDays) {
    CBrowserFixture f;
    CEventBrowser browser(f.camera, "front", g_clock, nullptr, f.cache);
    ASSERT_TRUE(f.WaitForRows(browser, 3));
    EXPECT_EQ(browser.windowTitle(), "Events - front");
    EXPECT_EQ(browser.Model()->index(0).data().toString(), "#3 motion\n00:00:05 - 06-01-2026");
    EXPECT_EQ(browser.Model()->index(2).data(CEventListModel::SequenceRole).toInt(), 1);
    ASSERT_EQ(browser.DayBox()->count(), 3);
    EXPECT_EQ(browser.DayBox()->itemText(0), "All days");
    EXPECT_EQ(browser.DayBox()->itemText(1), "06-01-2026 (2)");
    EXPECT_EQ(browser.DayBox()->itemText(2), "05-31-2026 (1)");
    EXPECT_EQ(browser.CountLabel()->text(), "3 of 3 events");

    browser.DayBox()->activated(2);
    EXPECT_EQ(browser.Model()->rowCount(), 1);
    EXPECT_EQ(browser.CountLabel()->text(), "1 of 3 events");
    EXPECT_EQ(browser.Model()->index(0).data(CEventListModel::SequenceRole).toInt(), 1);
}

TEST(EventBrowserTest, DoubleClickOpensTheClipElseThePictureWithTheDesktopsHandler) {
    CBrowserFixture f;
    CUrlReceiver receiver;
    CEventBrowser browser(f.camera, "front", g_clock, nullptr, f.cache);
    browser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
    ASSERT_TRUE(f.WaitForRows(browser, 3));
    QListView* view = browser.View();
    const std::pair<int, const char*> cases[] = {
        {0, "img000003-00.dib"}, {1, "img000002-00.mp4"}, {2, "img000001-00.jpg"}};
    for (const auto& [row, name] : cases) {
        const QRect item = view->visualRect(browser.Model()->index(row));
        ASSERT_TRUE(item.isValid());
        // A real double click: a click, then the second press as a double click.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, item.center());
        ASSERT_FALSE(receiver.m_aUrls.isEmpty()) << name;
        EXPECT_EQ(receiver.m_aUrls.back(),
                  QUrl::fromLocalFile(QString::fromStdString(f.dir.File(name))));
    }
    EXPECT_EQ(receiver.m_aUrls.size(), 3);
}

// While the camera runs its new events come in at the top when the user looks at the top
// and has chosen nothing; once an event is chosen, they wait in a bar above the grid, so
// the grid does not move under the cursor, until the bar is clicked.
TEST(EventBrowserTest, FollowsTheCameraWhileItRunsWithoutMovingUnderTheCursor) {
    CBrowserFixture f;
    CEventBrowser browser(f.camera, "front", g_clock, nullptr, f.cache);
    browser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
    ASSERT_TRUE(f.WaitForRows(browser, 3));
    QSignalSpy resets(browser.Model(), &QAbstractItemModel::modelReset);
    QSignalSpy days(browser.Model(), &CEventListModel::DaysChanged);
    const auto addEvent = [&](int32_t sequence, const char* time) {
        WriteEventPicture(f.camera, sequence, ".bmp");
        AppendLogLine(f.dir.File("log00.txt"), EventLogLine(f.camera, sequence, time));
        browser.Feed()->UpdateNow();
    };

    addEvent(4, "08:00:00/06-02-2026");
    ASSERT_TRUE(f.WaitForRows(browser, 4));
    EXPECT_EQ(browser.Model()->index(0).data(CEventListModel::SequenceRole).toInt(), 4);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(days.count(), 1);
    EXPECT_EQ(browser.DayBox()->itemText(1), "06-02-2026 (1)");
    EXPECT_FALSE(browser.NewEventsBar()->isVisible());

    const QModelIndex chosen = browser.Model()->index(1);
    browser.View()->setCurrentIndex(chosen);
    const QRect before = browser.View()->visualRect(chosen);
    addEvent(5, "08:00:01/06-02-2026");
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.NewEventsBar()->isVisible(); }, WaitMs));
    EXPECT_EQ(browser.NewEventsBar()->text(), "1 new event: show it");
    EXPECT_EQ(browser.Model()->rowCount(), 4);
    EXPECT_EQ(browser.View()->currentIndex().data(CEventListModel::SequenceRole).toInt(), 3);
    EXPECT_EQ(browser.View()->visualRect(browser.View()->currentIndex()), before);

    QTest::mouseClick(browser.NewEventsBar(), Qt::LeftButton);
    EXPECT_EQ(browser.Model()->rowCount(), 5);
    EXPECT_EQ(browser.Model()->index(0).data(CEventListModel::SequenceRole).toInt(), 5);
    EXPECT_FALSE(browser.NewEventsBar()->isVisible());
    EXPECT_EQ(resets.count(), 0);
}

// The context menu opens the picture (the JPEG before a DIB) or the clip; what the event
// lacks is greyed.
TEST(EventBrowserTest, ContextMenuOpensThePictureOrTheClip) {
    CBrowserFixture f;
    WriteEventPicture(f.camera, 2, ".jpg");
    CUrlReceiver receiver;
    CEventBrowser browser(f.camera, "front", g_clock, nullptr, f.cache);
    ASSERT_TRUE(f.WaitForRows(browser, 3));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return browser.Model()
                ->index(1)
                .data(CEventListModel::PicturePathRole)
                .toString()
                .endsWith(".jpg");
        },
        WaitMs));
    QList<QAction*> actions = browser.ContextMenu(browser.Model()->index(1))->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), "Open &picture");
    EXPECT_EQ(actions[1]->text(), "Open &clip");
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), "&Keep");
    actions[0]->trigger();
    actions = browser.ContextMenu(browser.Model()->index(1))->actions();
    actions[1]->trigger();
    ASSERT_EQ(receiver.m_aUrls.size(), 2);
    EXPECT_EQ(receiver.m_aUrls[0].toLocalFile().toStdString(), f.dir.File("img000002-00.jpg"));
    EXPECT_EQ(receiver.m_aUrls[1].toLocalFile().toStdString(), f.dir.File("img000002-00.mp4"));

    actions = browser.ContextMenu(browser.Model()->index(0))->actions();
    EXPECT_TRUE(actions[0]->isEnabled());
    EXPECT_FALSE(actions[1]->isEnabled()) << "event 3 has no clip";
}

// Keep in the context menu marks the event in the folder's marks file, which every process
// storing there reads; the grid shows it kept (in its text and with a gold mark on its
// thumbnail), and Keep again releases it. A mark made by another process shows too.
TEST(EventBrowserTest, KeepMarksTheEventAndKeepAgainReleasesIt) {
    CBrowserFixture f;
    CEventBrowser browser(f.camera, "front", g_clock, nullptr, f.cache);
    ASSERT_TRUE(f.WaitForRows(browser, 3));
    const auto kept = [&](int row) {
        return browser.Model()->index(row).data(CEventListModel::KeptRole).toBool();
    };
    const std::string marks = f.dir.File(".ombrelix-kept");
    QAction* keep = browser.ContextMenu(browser.Model()->index(1))->actions().at(3);
    EXPECT_TRUE(keep->isCheckable());
    EXPECT_FALSE(keep->isChecked());
    keep->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return kept(1); }, WaitMs));
    EXPECT_EQ(ReadWholeFile(marks), "img\t0\t2\n");
    EXPECT_TRUE(browser.Model()->index(1).data().toString().startsWith("#2 capture, clip, kept"))
        << browser.Model()->index(1).data().toString().toStdString();
    const QImage marked =
        browser.Model()->index(1).data(Qt::DecorationRole).value<QPixmap>().toImage();
    const QColor gold = marked.pixelColor(marked.width() - 18, 12);
    EXPECT_GT(gold.red(), 180);
    EXPECT_LT(gold.blue(), 90);
    EXPECT_FALSE(kept(0));

    keep = browser.ContextMenu(browser.Model()->index(1))->actions().at(3);
    EXPECT_TRUE(keep->isChecked());
    keep->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !kept(1); }, WaitMs));
    EXPECT_EQ(ReadWholeFile(marks), "");

    WriteWholeFile(marks, "img\t0\t3\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return kept(0); }, WaitMs)) << "another process's mark";
}

// A file the desktop has no program for is said in the window, with its type and name.
TEST(EventBrowserTest, SaysWhenTheDesktopHasNoProgramForAFile) {
    CBrowserFixture f;
    CPrivateDesktop desktop;
    desktop.AddHandler("image/jpeg", "viewer", "@ %f");
    CUrlReceiver receiver;
    CEventBrowser browser(f.camera, "front", g_clock, nullptr, f.cache);
    ASSERT_TRUE(f.WaitForRows(browser, 3));
    EXPECT_TRUE(browser.OpenFile(QString::fromStdString(f.dir.File("img000001-00.jpg"))));
    EXPECT_TRUE(browser.OpenFile(QString::fromStdString(f.dir.File("img000002-00.mp4"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser.MessageLabel()->isHidden(); }, WaitMs));
    const QString message = browser.MessageLabel()->text();
    EXPECT_TRUE(message.contains("img000002-00.mp4")) << message.toStdString();
    EXPECT_FALSE(message.contains("img000001-00.jpg")) << message.toStdString();
    EXPECT_EQ(browser.MessageLabel()->textFormat(), Qt::PlainText);
}

TEST(EventBrowserTest, WithPicturesOnlyLeavesOutEventsKnownOnlyFromTheLog) {
    CBrowserFixture f;
    AppendLogLine(f.dir.File("log00.txt"), EventLogLine(f.camera, 4, "08:00:00/06-01-2026"));
    CEventBrowser browser(f.camera, "front", g_clock, nullptr, f.cache);
    ASSERT_TRUE(f.WaitForRows(browser, 4));
    browser.FilesOnlyBox()->setChecked(true);
    EXPECT_EQ(browser.Model()->rowCount(), 3);
    EXPECT_EQ(browser.Model()->index(0).data(CEventListModel::SequenceRole).toInt(), 3);
}

TEST(EventBrowserTest, OneWindowPerCamera) {
    CBrowserFixture f;
    QWidget main;
    CEventBrowser* first = CEventBrowser::Open(&main, f.camera, "front", g_clock);
    EXPECT_EQ(CEventBrowser::Open(&main, f.camera, "front", g_clock), first);
    CCameraSettings other = f.camera;
    other.m_nVideoSource = 1;
    CEventBrowser* second = CEventBrowser::Open(&main, other, "back", g_clock);
    EXPECT_NE(second, first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->isWindow());
}

// Thumbnails are made for what the grid shows, not for the whole folder.
TEST(EventBrowserTest, ThumbnailsAreMadeOnlyForTheEventsOnScreen) {
    CTempDir dir;
    const CCameraSettings camera = BrowserCamera(dir.Path());
    constexpr int32_t Events = 300;
    for (int32_t sequence = 1; sequence <= Events; ++sequence) {
        WriteEventPicture(camera, sequence, ".jpg");
    }
    const QString cache = QString::fromStdString(dir.File("cache"));
    CEventBrowser browser(camera, "front", g_clock, nullptr, cache);
    browser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.Model()->rowCount() == Events; }, WaitMs));
    const auto made = [&] {
        int files = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.File("cache"))) {
            files += entry.is_regular_file() ? 1 : 0;
        }
        return files;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            browser.View()->viewport()->grab();
            return std::filesystem::exists(dir.File("cache")) && made() > 0;
        },
        WaitMs));
    QTest::qWait(300);
    const int onScreen = (browser.View()->viewport()->width() / EventGridWidth + 1) *
                         (browser.View()->viewport()->height() / EventGridHeight + 1);
    EXPECT_LE(made(), onScreen);
    // Scrolled to the end, the oldest events get theirs.
    browser.View()->scrollToBottom();
    const QString oldest =
        browser.Model()->index(Events - 1).data(CEventListModel::ThumbnailPathRole).toString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            browser.View()->viewport()->grab();
            return QFileInfo::exists(CThumbnailCache::CacheFile(cache, oldest));
        },
        WaitMs));
}

TEST(EventBrowserTest, ThumbnailsAreKeptUnderTheUsersCacheFolder) {
    CTempDir dir;
    const QByteArray old = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(dir.Path()));
    const QString folder = CThumbnailCache::DefaultFolder();
    qputenv("XDG_CACHE_HOME", old);
    EXPECT_EQ(folder.toStdString(), dir.Path() + "/ombrelix/thumbnails");
}

} // namespace

#include "EventBrowserTest.moc"
