#include "browser/EventListModel.h"

#include "browser/ThumbnailCache.h"
#include "platform/SystemClock.h"
#include "tests/browser/BrowserTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Clips are read on wall time.
const CSystemClock g_clock;

constexpr int WaitMs = 10000;

CEventRecord Event(int32_t sequence, uint8_t files = EventFile::Bmp, int64_t day = 20000) {
    return {sequence, day * SecondsPerDay + sequence, EEventCause::Motion, files};
}

std::vector<int32_t> Sequences(const CEventListModel& model) {
    std::vector<int32_t> sequences;
    for (int row = 0; row < model.rowCount(); ++row) {
        sequences.push_back(model.Record(row).nSequence);
    }
    return sequences;
}

struct CModelFixture {
    CTempDir dir;
    CCameraSettings camera = BrowserCamera(dir.Path());
    CThumbnailCache thumbnails{g_clock, QString::fromStdString(dir.File("cache"))};
    CEventListModel model{CEventNames(camera), &thumbnails};
};

// The feed's next list turns into row signals: a new event is one inserted row at the
// top, a JPEG that arrived is one changed row, events whose files went are removed rows;
// the view never sees a reset, so it keeps its place and selection.
TEST(EventListModelTest, NextEventsBecomeInsertedChangedAndRemovedRows) {
    CModelFixture f;
    f.model.SetEvents({Event(5), Event(4), Event(3), Event(2), Event(1)});
    QSignalSpy resets(&f.model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&f.model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&f.model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);

    f.model.SetFilesOnly(true);
    resets.clear();
    f.model.SetEvents({Event(7), Event(6), Event(5, EventFile::Bmp | EventFile::Jpeg), Event(4),
                       Event(3), Event(2, 0), Event(1, 0)});
    EXPECT_EQ(Sequences(f.model), (std::vector<int32_t>{7, 6, 5, 4, 3}));
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 2);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 5);
    EXPECT_EQ(removed[0][2].toInt(), 6);

    // Unchanged events: no signal at all.
    inserted.clear();
    changed.clear();
    removed.clear();
    f.model.SetEvents({Event(7), Event(6), Event(5, EventFile::Bmp | EventFile::Jpeg), Event(4),
                       Event(3), Event(2, 0), Event(1, 0)});
    EXPECT_EQ(inserted.count() + changed.count() + removed.count() + resets.count(), 0);
}

TEST(EventListModelTest, ManyScatteredChangesResetInOneGo) {
    CModelFixture f;
    std::vector<CEventRecord> events;
    std::vector<CEventRecord> every2nd;
    for (int32_t sequence = 1000; sequence > 0; --sequence) {
        events.push_back(Event(sequence));
        if (sequence % 2 == 0) {
            every2nd.push_back(Event(sequence));
        }
    }
    f.model.SetEvents(events);
    QSignalSpy resets(&f.model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&f.model, &QAbstractItemModel::rowsRemoved);
    f.model.SetEvents(every2nd);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(f.model.rowCount(), 500);
}

TEST(EventListModelTest, DayFilterAndTheDaysWithTheirCounts) {
    CModelFixture f;
    QSignalSpy days(&f.model, &CEventListModel::DaysChanged);
    f.model.SetEvents({Event(6, EventFile::Bmp, 20002),
                       Event(5, EventFile::Bmp, 20002),
                       Event(4, EventFile::Bmp, 20001),
                       Event(3, EventFile::Bmp, 20000),
                       Event(2, EventFile::Bmp, 20000),
                       Event(1, EventFile::Bmp, 20000),
                       {0, 0, EEventCause::Unknown, EventFile::Bmp}});
    EXPECT_EQ(days.count(), 1);
    EXPECT_EQ(f.model.Days(),
              (std::vector<std::pair<int64_t, int>>{{20002, 2}, {20001, 1}, {20000, 3}}));
    f.model.SetDayFilter(20000);
    EXPECT_EQ(Sequences(f.model), (std::vector<int32_t>{3, 2, 1}));
    // Live events of another day do not show under the chosen one.
    f.model.SetEvents({Event(7, EventFile::Bmp, 20003), Event(3), Event(2), Event(1)});
    EXPECT_EQ(Sequences(f.model), (std::vector<int32_t>{3, 2, 1}));
    EXPECT_EQ(days.count(), 2);
    f.model.SetDayFilter(AllDays);
    EXPECT_EQ(f.model.rowCount(), 4);
    EXPECT_EQ(CEventListModel::DayText(20000), "10-04-2024");
    EXPECT_EQ(CEventListModel::TimeText(LocalSecondsOf(2001, 3, 2, 14, 5, 9)),
              "14:05:09 - 03-02-2001");
}

TEST(EventListModelTest, TextAndPathsOfAnEvent) {
    CModelFixture f;
    f.model.SetEvents({{12, LocalSecondsOf(2001, 3, 2, 14, 5, 9), EEventCause::Capture,
                        EventFile::Dib | EventFile::Jpeg | EventFile::Clip},
                       {11, 0, EEventCause::Unknown, 0}});
    const QModelIndex first = f.model.index(0);
    // The clip cannot be read (there is none): its length stays unknown.
    EXPECT_EQ(first.data().toString(), "#12 capture, clip\n14:05:09 - 03-02-2001");
    EXPECT_EQ(first.data(CEventListModel::OpenPathRole).toString().toStdString(),
              f.dir.Path() + "/img000012-00.mp4");
    // JPEG before DIB, for the thumbnail and the picture opened.
    for (const int role :
         {int(CEventListModel::ThumbnailPathRole), int(CEventListModel::PicturePathRole)}) {
        EXPECT_EQ(first.data(role).toString().toStdString(), f.dir.Path() + "/img000012-00.jpg");
    }
    EXPECT_EQ(first.data(CEventListModel::ClipPathRole).toString().toStdString(),
              f.dir.Path() + "/img000012-00.mp4");
    const QModelIndex second = f.model.index(1);
    EXPECT_EQ(second.data().toString(), "#11 ");
    for (const int role : {int(CEventListModel::OpenPathRole), int(CEventListModel::ClipPathRole),
                           int(CEventListModel::PicturePathRole)}) {
        EXPECT_TRUE(second.data(role).toString().isEmpty());
    }
    EXPECT_EQ(second.data(CEventListModel::ClipLengthRole).toLongLong(), -1);
}

// The tooltip names the event's files as they are called, even when the name looks like
// markup (a tooltip that looks like markup is drawn as markup).
TEST(EventListModelTest, TheToolTipShowsTheFileNameAsWritten) {
    CTempDir dir;
    CCameraSettings camera = BrowserCamera(dir.Path());
    SetText(camera.m_szNamePrefix, "<h1>x<img src=big.png>");
    CThumbnailCache thumbnails{g_clock, QString::fromStdString(dir.File("cache"))};
    CEventListModel model{CEventNames(camera), &thumbnails};
    model.SetEvents({Event(3)});
    QTextDocument shown;
    shown.setHtml(model.index(0).data(Qt::ToolTipRole).toString());
    EXPECT_EQ(shown.toPlainText(), "<h1>x<img src=big.png>000003-00");
}

// An event with a clip is marked: its length in the text and a film mark drawn into the
// bottom-left corner of its thumbnail; an event without a clip has neither.
TEST(EventListModelTest, EventsWithAClipShowAFilmMarkAndTheClipsLength) {
    CModelFixture f;
    const std::string clip = f.dir.File("img000002-00.mp4");
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -f lavfi -i color=c=blue:s=160x120:r=10 -t 3 "
                           "-pix_fmt yuv420p -y '" +
                           clip + "'")
                              .c_str()),
              0);
    WriteEventPicture(f.camera, 2, ".jpg", Qt::blue);
    WriteEventPicture(f.camera, 1, ".jpg", Qt::blue);
    f.model.SetEvents({Event(2, EventFile::Jpeg | EventFile::Clip), Event(1, EventFile::Jpeg)});
    // Both thumbnails made (blue, not the grey placeholder) and the clip's length read.
    const auto blue = [&](int row) {
        const QColor centre = f.model.index(row)
                                  .data(Qt::DecorationRole)
                                  .value<QPixmap>()
                                  .toImage()
                                  .pixelColor(ThumbnailWidth / 2, ThumbnailHeight / 2);
        return centre.blue() > 200 && centre.red() < 60;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return f.model.index(0).data(CEventListModel::ClipLengthRole).toLongLong() >= 0 &&
                   blue(0) && blue(1);
        },
        WaitMs));
    EXPECT_EQ(f.model.index(0).data(CEventListModel::ClipLengthRole).toLongLong(), 3000);
    EXPECT_TRUE(f.model.index(0).data().toString().startsWith("#2 motion, clip 0:03\n"));
    EXPECT_TRUE(f.model.index(1).data().toString().startsWith("#1 motion\n"));

    // Count the mark's white pixels in the bottom-left corner of each thumbnail.
    const auto whiteInCorner = [&](int row) {
        const QImage image = f.model.index(row).data(Qt::DecorationRole).value<QPixmap>().toImage();
        int white = 0;
        for (int y = image.height() - 18; y < image.height(); ++y) {
            for (int x = 0; x < 24; ++x) {
                white += image.pixelColor(x, y).lightness() > 240 ? 1 : 0;
            }
        }
        return white;
    };
    EXPECT_GT(whiteInCorner(0), 60);
    EXPECT_EQ(whiteInCorner(1), 0);
}

// While held, new events wait and are counted; released, they come in at the top. Files
// of the rows shown still change meanwhile.
TEST(EventListModelTest, HeldRowsLetNewEventsWait) {
    CModelFixture f;
    f.model.SetEvents({Event(2), Event(1)});
    QSignalSpy waiting(&f.model, &CEventListModel::WaitingChanged);
    f.model.SetHold(true);
    f.model.SetEvents({Event(4), Event(3), Event(2, EventFile::Bmp | EventFile::Jpeg), Event(1)});
    EXPECT_EQ(Sequences(f.model), (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(f.model.Record(0).nFiles, EventFile::Bmp | EventFile::Jpeg);
    EXPECT_EQ(f.model.Waiting(), 2);
    ASSERT_EQ(waiting.count(), 1);
    f.model.SetHold(false);
    EXPECT_EQ(Sequences(f.model), (std::vector<int32_t>{4, 3, 2, 1}));
    EXPECT_EQ(f.model.Waiting(), 0);
}

// A picture's thumbnail comes later: first a placeholder, then, made on a worker, the
// thumbnail itself with a changed row; it is kept on disk for the next opening.
TEST(EventListModelTest, ThumbnailsComeLaterAndAreKeptOnDisk) {
    CModelFixture f;
    const std::pair<const char*, uint8_t> pictures[] = {
        {".jpg", EventFile::Jpeg}, {".bmp", EventFile::Bmp}, {".dib", EventFile::Dib}};
    for (const auto& [extension, file] : pictures) {
        SCOPED_TRACE(extension);
        const int32_t sequence = f.model.rowCount() + 1;
        const std::string picture = WriteEventPicture(f.camera, sequence, extension, Qt::blue);
        std::vector<CEventRecord> events{Event(sequence, file)};
        for (int row = 0; row < f.model.rowCount(); ++row) {
            events.push_back(f.model.Record(row));
        }
        f.model.SetEvents(events);
        QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);
        const QPixmap placeholder = f.model.index(0).data(Qt::DecorationRole).value<QPixmap>();
        ASSERT_TRUE(changed.wait(WaitMs));
        EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
        const QImage thumbnail =
            f.model.index(0).data(Qt::DecorationRole).value<QPixmap>().toImage();
        EXPECT_NE(thumbnail, placeholder.toImage());
        EXPECT_EQ(thumbnail.size(), QSize(ThumbnailWidth, ThumbnailHeight));
        const QColor centre = thumbnail.pixelColor(thumbnail.rect().center());
        EXPECT_GT(centre.blue(), 200);
        EXPECT_LT(centre.red(), 60);
        const QString cached = CThumbnailCache::CacheFile(
            QString::fromStdString(f.dir.File("cache")), QString::fromStdString(picture));
        EXPECT_TRUE(QFileInfo::exists(cached)) << cached.toStdString();
    }
}

TEST(EventListModelTest, ThumbnailIsReadFromDiskCacheAndMadeAgainForANewPicture) {
    CTempDir dir;
    const CCameraSettings camera = BrowserCamera(dir.Path());
    const QString cache = QString::fromStdString(dir.File("cache"));
    const QString picture = QString::fromStdString(WriteEventPicture(camera, 1, ".jpg", Qt::red));
    const QImage made = CThumbnailCache::MakeThumbnail(cache, picture, g_clock);
    ASSERT_FALSE(made.isNull());
    // Mark the kept thumbnail: a second asking reads it instead of the picture.
    QImage marked = made;
    marked.fill(Qt::green);
    ASSERT_TRUE(marked.save(CThumbnailCache::CacheFile(cache, picture), "PNG"));
    EXPECT_GT(CThumbnailCache::MakeThumbnail(cache, picture, g_clock).pixelColor(5, 5).green(),
              200);
    // The picture written again (a later run under the same number) is a new thumbnail.
    WriteEventPicture(camera, 1, ".jpg", Qt::blue);
    SetModified(picture.toStdString(), 1700000000);
    EXPECT_GT(CThumbnailCache::MakeThumbnail(cache, picture, g_clock).pixelColor(5, 5).blue(), 200);
}

// An event with a clip and no picture shows the clip's first picture; a clip that cannot
// be read shows the clip placeholder.
TEST(EventListModelTest, ClipWithoutPictureShowsItsFirstPicture) {
    CModelFixture f;
    const std::string clip = f.dir.File("img000002-00.mp4");
    const std::string command = "/usr/bin/ffmpeg -y -loglevel error -f lavfi -i "
                                "color=c=blue:s=64x48:d=0.5 -pix_fmt yuv420p '" +
                                clip + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    WriteWholeFile(f.dir.File("img000001-00.mp4"), "not a clip");
    f.model.SetEvents({Event(2, EventFile::Clip), Event(1, EventFile::Clip)});
    QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);
    f.model.index(0).data(Qt::DecorationRole);
    f.model.index(1).data(Qt::DecorationRole);
    // Both thumbnails done: one made, one failed (the clips' lengths come on their own).
    const QString good = QString::fromStdString(clip);
    const QString bad = QString::fromStdString(f.dir.File("img000001-00.mp4"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !f.thumbnails.Thumbnail(good).isNull() && f.thumbnails.Failed(bad); },
        WaitMs));
    EXPECT_GE(changed.count(), 2);

    const QImage thumbnail = f.model.index(0).data(Qt::DecorationRole).value<QPixmap>().toImage();
    EXPECT_EQ(thumbnail.size(), QSize(ThumbnailWidth, ThumbnailHeight));
    const QColor centre = thumbnail.pixelColor(thumbnail.rect().center());
    EXPECT_GT(centre.blue(), 200);
    EXPECT_LT(centre.red(), 60);
    const QImage broken = f.model.index(1).data(Qt::DecorationRole).value<QPixmap>().toImage();
    f.model.SetEvents({{3, 0, EEventCause::Unknown, 0}});
    const QImage none = f.model.index(0).data(Qt::DecorationRole).value<QPixmap>().toImage();
    EXPECT_NE(broken, thumbnail);
    EXPECT_NE(broken, none);
}

TEST(EventListModelTest, UnreadablePictureShowsNoPictureAndIsNotTriedAgain) {
    CModelFixture f;
    WriteWholeFile(f.dir.File("img000001-00.jpg"), "not a picture");
    f.model.SetEvents({Event(1, EventFile::Jpeg), Event(0, 0)});
    QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);
    f.model.index(0).data(Qt::DecorationRole);
    ASSERT_TRUE(changed.wait(WaitMs));
    const QImage shown = f.model.index(0).data(Qt::DecorationRole).value<QPixmap>().toImage();
    const QImage none = f.model.index(1).data(Qt::DecorationRole).value<QPixmap>().toImage();
    EXPECT_EQ(shown, none);
    EXPECT_FALSE(changed.wait(200)) << "no second attempt";
}

} // namespace
