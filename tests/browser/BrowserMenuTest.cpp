#include "tests/app/AppFixture.h"

#include "browser/EventBrowser.h"
#include "browser/EventFeed.h"
#include "browser/EventListModel.h"

#include <QMenuBar>
#include <QTest>
#include <QToolButton>

namespace {

constexpr int WaitMs = 20000;

// The main window with a camera on the pattern source that stores a bitmap and a log
// line for every event.
class BrowserMenuTest : public CAppFixture {
protected:
    CChildFrame* OpenRunningCamera() {
        ::setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1);
        ::setenv("XDG_CACHE_HOME", m_dir.File("cache").c_str(), 1);
        Start();
        return Frame().OpenDocumentFile(WriteCamera("yard.cam", 0, [](CCameraSettings& s) {
            s.m_nDetectionLevel = 0;
            s.m_bSaveBmp = 1;
            s.m_bStoreLog = 1;
            s.m_bLogTimeDate = 1;
            s.m_bLogCause = 1;
        }));
    }
    void TearDown() override {
        ::unsetenv("XDG_CACHE_HOME");
        CAppFixture::TearDown();
    }

    QList<CEventBrowser*> Browsers() {
        return Frame().findChildren<CEventBrowser*>(Qt::FindDirectChildrenOnly);
    }

    // The action of a menu of the menu bar, by the menu's and the action's text.
    QAction* MenuAction(const QString& menu, const QString& action) {
        for (QAction* entry : Frame().menuBar()->actions()) {
            if (entry->text() == menu && entry->menu()) {
                for (QAction* item : entry->menu()->actions()) {
                    if (item->text() == action) {
                        return item;
                    }
                }
            }
        }
        return nullptr;
    }
};

TEST_F(BrowserMenuTest, ViewEventsAndTheCamerasButtonOpenItsBrowserWhichFollowsTheCamera) {
    CChildFrame* frame = OpenRunningCamera();
    ASSERT_NE(frame, nullptr);
    QAction* events = MenuAction("&View", "&Events...");
    ASSERT_NE(events, nullptr);
    EXPECT_TRUE(events->isEnabled());

    events->trigger();
    ASSERT_EQ(Browsers().size(), 1);
    CEventBrowser* browser = Browsers().front();
    EXPECT_TRUE(browser->isVisible());
    EXPECT_EQ(browser->windowTitle(), "Events - yard");
    ASSERT_TRUE(RunUntil([&] { return browser->Model()->rowCount() >= 1; }, WaitMs));
    const int first = browser->Model()->index(0).data(CEventListModel::SequenceRole).toInt();
    EXPECT_EQ(browser->Model()->index(0).data(CEventListModel::CauseRole).toInt(),
              static_cast<int>(EEventCause::Motion));
    // While the camera runs, newer events come in at the top.
    ASSERT_TRUE(RunUntil(
        [&] {
            return browser->Model()->index(0).data(CEventListModel::SequenceRole).toInt() > first;
        },
        WaitMs));

    // The camera's own button brings the same window back.
    browser->hide();
    QToolButton* button = frame->EventsButton();
    ASSERT_TRUE(button->isVisible());
    EXPECT_TRUE(frame->contentsRect().contains(button->geometry()));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(Browsers().size(), 1);
    EXPECT_TRUE(browser->isVisible());
}

TEST_F(BrowserMenuTest, ViewMenuOnlyWithACamera) {
    Start();
    EXPECT_EQ(MenuAction("&View", "&Events..."), nullptr);
}

} // namespace
