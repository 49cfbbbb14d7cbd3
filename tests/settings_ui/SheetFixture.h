#pragma once

#include "camera/CameraFile.h"
#include "capture/VideoSourceTable.h"
#include "platform/FrameFormat.h"
#include "platform/SystemPlatform.h"
#include "settings_ui/CameraSheet.h"
#include "tests/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

// Helpers of the sheet and page tests, kept apart from other test files' helpers.
namespace sheettest {

struct SheetFormat {
    int width;
    int height;
    int bitCount;
};

// The sheet's view of a video source table with one row whose frame the test writes in
// place: driver name, the recorded formats, the current format and a frame. Each read
// publishes the frame's present bytes as a new frame, as a capture thread would.
class CHandSources : public IVideoSources {
public:
    int SourceCount() const override { return 1; }
    FramePtr LatestFrame(int source) const override {
        if (source != 0 || m_aFrame.size() < sizeof(BITMAPINFOHEADER)) {
            return nullptr;
        }
        return std::make_shared<const CFrame>(m_aFrame.data(), uint32_t(sizeof(BITMAPINFOHEADER)),
                                              m_aFrame.data() + sizeof(BITMAPINFOHEADER),
                                              uint32_t(m_aFrame.size() - sizeof(BITMAPINFOHEADER)),
                                              ++m_nSerial, CFrame::TimePoint{});
    }
    std::string DriverName(int source) const override { return source == 0 ? "pattern" : ""; }
    std::vector<SVideoFormat> Formats(int) const override { return m_aFormats; }
    SVideoFormat CurrentFormat(int) const override { return m_current; }
    void SetCurrentFormat(int, const SVideoFormat& format) override { m_current = format; }
    void ApplyCurrentFormat(int) override {}
    bool DeliveredFormat(int source, BITMAPINFOHEADER& header) const override {
        if (source != 0 || m_aFrame.size() < sizeof header) {
            return false;
        }
        std::memcpy(&header, m_aFrame.data(), sizeof header);
        return true;
    }
    int SheetSource() const override { return m_nSheetSource; }
    void SetSheetSource(int source) override { m_nSheetSource = source; }

    std::vector<SVideoFormat> m_aFormats;
    SVideoFormat m_current;
    std::vector<uint8_t> m_aFrame; // format block, then pixels
    int m_nSheetSource = NoVideoSource;

private:
    mutable uint64_t m_nSerial = 0;
};

// A hand-filled table: the current format is the last recorded one, the frame of that
// format.
class CHandTable {
public:
    explicit CHandTable(const std::vector<SheetFormat>& formats = {
                            {160, 120, 16}, {320, 240, 16}, {320, 240, 24}}) {
        for (const SheetFormat& format : formats) {
            m_table.m_aFormats.push_back({format.width, format.height, format.bitCount, 0});
        }
        m_table.m_current = m_table.m_aFormats.back();
        SetFrame(formats.back());
    }

    void SetFrame(const SheetFormat& format) {
        const BITMAPINFOHEADER info = MakeFrameHeader(format.width, format.height, format.bitCount);
        m_table.m_aFrame.assign(sizeof info + FramePixelBytes(info), 0);
        std::memcpy(m_table.m_aFrame.data(), &info, sizeof info);
    }
    BITMAPINFOHEADER& Info() {
        return *reinterpret_cast<BITMAPINFOHEADER*>(m_table.m_aFrame.data());
    }
    uint8_t* Bits() { return m_table.m_aFrame.data() + sizeof(BITMAPINFOHEADER); }

    CHandSources m_table;
};

// Runs each test in a fresh current directory, where the sheet writes "temp.cam".
class SheetTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.Path());
    }
    void TearDown() override { std::filesystem::current_path(m_previous); }

    // A camera file naming source 0 and otherwise holding the defaults plus `change`.
    template <class Change> void WriteCamera(Change change) {
        CCameraSettings settings;
        FillNewCameraDefaults(settings, m_dir.Path());
        settings.m_nVideoSource = 0;
        change(settings);
        ASSERT_TRUE(WriteCameraFile(settings, SheetExchangeFile));
    }

    CTempDir m_dir;
    std::filesystem::path m_previous;
    CSystemPlatform m_platform; // the sheets' free space
};

inline const int* OnlyPage(int tab) {
    static int show[SheetPageCount];
    for (int i = 0; i < SheetPageCount; ++i) {
        show[i] = i == tab ? PageShown : PageHidden;
    }
    return show;
}

// The buttons of `parent` with this text, in creation order.
inline QList<QAbstractButton*> Buttons(QWidget* parent, const QString& text) {
    QList<QAbstractButton*> found;
    for (QAbstractButton* pButton : parent->findChildren<QAbstractButton*>()) {
        if (pButton->text() == text) {
            found.push_back(pButton);
        }
    }
    return found;
}

inline QAbstractButton* Button(QWidget* parent, const QString& text) {
    const QList<QAbstractButton*> found = Buttons(parent, text);
    return found.isEmpty() ? nullptr : found.first();
}

// The control a label names.
template <class Control = QLineEdit> Control* Labelled(QWidget* parent, const QString& text) {
    for (QLabel* pLabel : parent->findChildren<QLabel*>()) {
        if (pLabel->text() == text) {
            return qobject_cast<Control*>(pLabel->buddy());
        }
    }
    return nullptr;
}

// The text a control shows: a button's, a label's, a group's title.
inline QString TextOf(QWidget* pWidget) {
    if (auto* pButton = qobject_cast<QAbstractButton*>(pWidget)) {
        return pButton->text();
    }
    if (auto* pLabel = qobject_cast<QLabel*>(pWidget)) {
        return pLabel->text();
    }
    if (auto* pGroup = qobject_cast<QGroupBox*>(pWidget)) {
        return pGroup->title();
    }
    return {};
}

// Checks that every visible control with a text lies wholly inside pContainer and has the
// room its text needs (word-wrapped labels apart); returns the texts found.
inline QStringList ExpectTextsWhole(QWidget* pContainer, const std::string& where) {
    QStringList found;
    for (QWidget* pChild : pContainer->findChildren<QWidget*>()) {
        const QString text = TextOf(pChild);
        if (text.isEmpty() || !pChild->isVisibleTo(pContainer)) {
            continue;
        }
        found << text;
        const QRect area(pChild->mapTo(pContainer, QPoint(0, 0)), pChild->size());
        EXPECT_FALSE(area.isEmpty()) << where << " '" << text.toStdString() << "'";
        EXPECT_TRUE(pContainer->rect().contains(area))
            << where << " '" << text.toStdString() << "' lies outside";
        const auto* pLabel = qobject_cast<QLabel*>(pChild);
        if (!pLabel || !pLabel->wordWrap()) {
            const QSize needed = pChild->minimumSizeHint();
            EXPECT_GE(pChild->width(), needed.width()) << where << " '" << text.toStdString();
            EXPECT_GE(pChild->height(), needed.height()) << where << " '" << text.toStdString();
        }
    }
    return found;
}

inline QLabel* LabelWithText(QWidget* parent, const QString& text) {
    for (QLabel* pLabel : parent->findChildren<QLabel*>()) {
        if (pLabel->text() == text) {
            return pLabel;
        }
    }
    return nullptr;
}

inline void TypeInto(QLineEdit* pEdit, const QString& text) {
    pEdit->selectAll();
    QTest::keyClicks(pEdit, text);
}

inline void ClickButton(QAbstractButton* pButton) {
    ASSERT_NE(pButton, nullptr);
    // Check boxes and radio buttons answer only over their indicator and text.
    const QPoint point = pButton->isCheckable() && !qobject_cast<QPushButton*>(pButton)
                             ? QPoint(std::min(8, pButton->width() / 2), pButton->height() / 2)
                             : pButton->rect().center();
    QTest::mouseClick(pButton, Qt::LeftButton, {}, point);
}

inline void ClickTab(CCameraSheet& sheet, int tab) {
    QTest::mouseClick(sheet.TabBar(), Qt::LeftButton, {}, sheet.TabBar()->tabRect(tab).center());
}

// Picks the combo box's first entry from the keyboard, as a user would.
inline void ChooseFirstSource(CCameraSheet& sheet) {
    QComboBox* pCombo = Labelled<QComboBox>(sheet.Page(0), "Video Source:");
    ASSERT_NE(pCombo, nullptr);
    QTest::keyClick(pCombo, Qt::Key_Down);
}

// A new camera's sheet with the hand-filled source chosen, open on one tab.
class SheetPageTestBase : public SheetTestBase {
protected:
    void OpenOnTab(int tab) {
        m_pSheet =
            std::make_unique<CCameraSheet>(NewCameraFile, &m_source.m_table, m_platform, nullptr);
        m_pSheet->show();
        ChooseFirstSource(*m_pSheet);
        ClickTab(*m_pSheet, tab);
    }

    CHandTable m_source;
    std::unique_ptr<CCameraSheet> m_pSheet;
};

} // namespace sheettest
