#include "tests/settings_ui/SheetFixture.h"

#include "settings_ui/ChangeReadout.h"
#include "settings_ui/TriggerPage.h"

namespace {

using namespace sheettest;

class TriggerPageTest : public SheetPageTestBase {
protected:
    void SetUp() override {
        SheetPageTestBase::SetUp();
        OpenOnTab(2);
        m_pPage = m_pSheet->Page(2);
    }

    QWidget* m_pPage = nullptr;
};

TEST_F(TriggerPageTest, SetUpFormatsTheNumbers) {
    EXPECT_EQ(Labelled(m_pPage, "Detection Level (%)")->text(), " 10");
    EXPECT_EQ(Labelled(m_pPage, "Detection time to action (sec)")->text(), "0.50");
    EXPECT_EQ(Labelled(m_pPage, "Margin Level (%)")->text(), " 10");
    EXPECT_TRUE(Button(m_pPage, "DST  Algorithm")->isChecked());
    EXPECT_FALSE(Button(m_pPage, "Von Degner Algorithm")->isChecked());
}

struct ClampCase {
    const char* label;
    const char* typed;
    const char* shown;
};

TEST_F(TriggerPageTest, TypedNumbersAreClampedAndWrittenBack) {
    const ClampCase cases[] = {
        {"Detection Level (%)", "150", "100"},
        {"Margin Level (%)", "150", "100"},
        {"Detection Level (%)", "-3", "  0"},
        {"Detection time to action (sec)", "9.95", "9.99"},
        {"Detection time to action (sec)", "12", "9.99"},
        {"Detection time to action (sec)", "-1", "0.00"},
        {"Detection time to action (sec)", "9.9", "9.90"},
        {"Capture Frequency (sec)", "10000", "9999"},
        {"Capture Frequency (sec)", "abc", "   0"},
    };
    ClickButton(Button(m_pPage, "Schedule")); // the frequency edit needs the schedule on
    for (const ClampCase& c : cases) {
        TypeInto(Labelled(m_pPage, c.label), c.typed);
        ClickTab(*m_pSheet, 3);
        ClickTab(*m_pSheet, 2);
        EXPECT_EQ(Labelled(m_pPage, c.label)->text(), c.shown) << c.label << " " << c.typed;
    }
    const CCameraSettings& r = m_pSheet->Record();
    EXPECT_EQ(r.m_nDetectionLevel, 0);
    EXPECT_EQ(r.m_nMarginLevel, 100);
    EXPECT_EQ(r.m_dDetectionTime, 9.9);
    EXPECT_EQ(r.m_nCaptureFrequency, 0);
}

TEST_F(TriggerPageTest, BothLevelsClampedTogether) {
    TypeInto(Labelled(m_pPage, "Detection Level (%)"), "150");
    TypeInto(Labelled(m_pPage, "Margin Level (%)"), "150");
    ClickButton(Button(m_pPage, "Image Segmentation"));
    EXPECT_EQ(m_pSheet->Record().m_nDetectionLevel, 100);
    EXPECT_EQ(m_pSheet->Record().m_nMarginLevel, 100);
    EXPECT_EQ(m_pSheet->Record().m_bImageSegmentation, 1);
}

TEST_F(TriggerPageTest, MotionOffDisablesItsControlsAndKeepsValues) {
    TypeInto(Labelled(m_pPage, "Detection Level (%)"), "42");
    ClickButton(Button(m_pPage, "Motion Detection"));
    const CCameraSettings& r = m_pSheet->Record();
    EXPECT_EQ(r.m_bMotionDetection, 0);
    const QList<QAbstractButton*> store = Buttons(m_pPage, "Store Images");
    const QList<QAbstractButton*> email = Buttons(m_pPage, "e-mail images/log");
    for (QAbstractButton* pButton :
         {store[0], email[0], Buttons(m_pPage, "FTP images/log")[0],
          Buttons(m_pPage, "Process images/log")[0], Button(m_pPage, "DST  Algorithm"),
          Button(m_pPage, "Von Degner Algorithm"), Button(m_pPage, "Image Segmentation")}) {
        EXPECT_FALSE(pButton->isEnabled()) << pButton->text().toStdString();
    }
    for (const char* label :
         {"Detection time to action (sec)", "Detection Level (%)", "Margin Level (%)"}) {
        EXPECT_FALSE(Labelled(m_pPage, label)->isEnabled()) << label;
    }
    EXPECT_TRUE(Button(m_pPage, "Motion Detection")->isEnabled());
    EXPECT_TRUE(Button(m_pPage, "Schedule")->isEnabled());
    EXPECT_TRUE(store[0]->isChecked());
    EXPECT_TRUE(email[0]->isChecked());
    EXPECT_EQ(r.m_bMotionStore, 1);
    EXPECT_EQ(r.m_bMotionEmail, 1);
    EXPECT_EQ(r.m_nDetectionLevel, 42);
    ClickTab(*m_pSheet, 1);
    ClickTab(*m_pSheet, 2);
    EXPECT_EQ(r.m_nDetectionLevel, 42);
}

TEST_F(TriggerPageTest, AlgorithmsExcludeEachOther) {
    ClickButton(Button(m_pPage, "Von Degner Algorithm"));
    const CCameraSettings& r = m_pSheet->Record();
    EXPECT_EQ(r.m_bDstAlgorithm, 0);
    EXPECT_EQ(r.m_bVonDegnerAlgorithm, 1);
    EXPECT_FALSE(Button(m_pPage, "DST  Algorithm")->isChecked());
    EXPECT_TRUE(Button(m_pPage, "Von Degner Algorithm")->isChecked());
    ClickButton(Button(m_pPage, "DST  Algorithm"));
    EXPECT_EQ(r.m_bDstAlgorithm, 1);
    EXPECT_EQ(r.m_bVonDegnerAlgorithm, 0);
    EXPECT_TRUE(Button(m_pPage, "DST  Algorithm")->isChecked());
}

TEST_F(TriggerPageTest, ScheduleActionsFollowTheScheduleBox) {
    QAbstractButton* pFtp = Buttons(m_pPage, "FTP images/log")[1];
    EXPECT_FALSE(pFtp->isEnabled());
    EXPECT_FALSE(Labelled(m_pPage, "Capture Frequency (sec)")->isEnabled());
    ClickButton(Button(m_pPage, "Schedule"));
    EXPECT_TRUE(pFtp->isEnabled());
    ClickButton(pFtp);
    EXPECT_EQ(m_pSheet->Record().m_bScheduleFtp, 1);
    EXPECT_EQ(m_pSheet->Record().m_bMotionFtp, 0);
}

} // namespace

namespace {

// Sets the first `percent` of the 320 x 240 test picture's pixels to level, the rest to 100.
void PaintShare(CHandTable& source, int percent, uint8_t level) {
    const int pixels = 320 * 240;
    for (int p = 0; p < pixels; ++p) {
        std::fill_n(source.Bits() + p * 3, 3, p < pixels * percent / 100 ? level : uint8_t(100));
    }
}

} // namespace

// The readout compares each new picture with the one before, with the margin and level as
// typed, before they are committed.
TEST_F(TriggerPageTest, ReadoutFollowsTheMarginAndLevelBeingEdited) {
    auto* page = static_cast<CTriggerPage*>(m_pPage);
    // The plain comparison: the lighting gate a new camera has would take the 75 % below
    // for a lamp (its own test follows).
    ClickButton(Button(m_pPage, "Ignore lighting changes"));
    PaintShare(m_source, 0, 100);
    page->ReadoutTick(); // the first picture only becomes the reference
    EXPECT_EQ(page->ReadoutText(), "changed - / level 10 %");
    PaintShare(m_source, 30, 150);
    page->ReadoutTick();
    EXPECT_EQ(page->ReadoutText(), "changed 30.0 % / level 10 %");

    // A margin of 30 % (76 levels) no longer counts a change of 50; the level shows as typed.
    Labelled(m_pPage, "Margin Level (%)")->setText("30");
    Labelled(m_pPage, "Detection Level (%)")->setText("55");
    PaintShare(m_source, 0, 100);
    page->ReadoutTick();
    EXPECT_EQ(page->ReadoutText(), "changed 0.0 % / level 55 %");
    Labelled(m_pPage, "Margin Level (%)")->setText("5");
    PaintShare(m_source, 75, 160);
    page->ReadoutTick();
    EXPECT_EQ(page->ReadoutText(), "changed 75.0 % / level 55 %");
    // Nothing was committed by the readout.
    EXPECT_EQ(m_pSheet->Record().m_nMarginLevel, 10);
}

// The page's readout is the camera view's: the bar spans twice the level with the level in
// its middle, so at level 1 % a change of 1 % fills half of it, in the view's colours.
TEST_F(TriggerPageTest, ReadoutUsesTheViewsScaleAndColours) {
    auto* page = static_cast<CTriggerPage*>(m_pPage);
    Labelled(m_pPage, "Margin Level (%)")->setText("5");
    Labelled(m_pPage, "Detection Level (%)")->setText("1");
    PaintShare(m_source, 0, 100);
    page->ReadoutTick();
    PaintShare(m_source, 1, 200);
    page->ReadoutTick();
    const CReadoutState state = page->Readout();
    EXPECT_TRUE(state.bKnown);
    EXPECT_DOUBLE_EQ(state.dChangedPercent, 1.0);
    EXPECT_FALSE(state.bMotion) << "at the level, not above it";

    // The bar: left of the level's white mark filled, right of it empty.
    const QImage shot =
        page->ReadoutWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb colour = ReadoutBelowLevelColour.rgb();
    const int y = shot.height() / 2;
    int mark = -1;
    for (int x = 0; x < shot.width() && mark < 0; ++x) {
        mark = shot.pixel(x, y) == ReadoutLevelMarkColour.rgb() ? x : -1;
    }
    ASSERT_GT(mark, ReadoutBarWidth / 2);
    int left = 0;
    int right = 0;
    for (int x = 1; x < ReadoutBarWidth / 2 - 1; ++x) {
        left += shot.pixel(mark - x, y) == colour;
        right += shot.pixel(mark + x, y) == colour;
    }
    EXPECT_GE(left, ReadoutBarWidth / 2 - 3);
    EXPECT_EQ(right, 0);
}

// With the lighting gate ticked the readout compensates the brightness first: a lamp over the
// whole picture reads as a lighting change and never as motion, while a person-sized change
// of a still picture reads as before. Unticked, the same lamp is motion.
TEST_F(TriggerPageTest, ReadoutWithTheLightingGate) {
    struct Case {
        bool bGate;
        int percent; // of the picture painted
        uint8_t level;
        bool bMotion;
        bool bLighting;
    };
    const Case cases[] = {
        {true, 100, 160, false, true}, // the whole picture 60 % brighter
        {true, 100, 60, false, true},  // and 40 % darker
        {true, 20, 200, true, false},  // a fifth of it changed, the rest still
        {false, 100, 160, true, false},
    };
    auto* page = static_cast<CTriggerPage*>(m_pPage);
    QAbstractButton* pGate = Button(m_pPage, "Ignore lighting changes");
    ASSERT_TRUE(pGate->isChecked()) << "a new camera has the gate";
    for (const Case& c : cases) {
        if (pGate->isChecked() != c.bGate) {
            ClickButton(pGate);
        }
        PaintShare(m_source, 0, 100);
        page->ReadoutTick();
        PaintShare(m_source, c.percent, c.level);
        page->ReadoutTick();
        const CReadoutState state = page->Readout();
        EXPECT_TRUE(state.bKnown);
        EXPECT_EQ(state.bMotion, c.bMotion) << c.percent << " % at " << int(c.level);
        EXPECT_EQ(state.bLighting, c.bLighting) << c.percent << " % at " << int(c.level);
        EXPECT_EQ(page->ReadoutText().endsWith(" / lighting change"), c.bLighting);
    }
}

// The Detection group writes the keys of the camera file's [ombrelix] block: a new camera
// starts with the lighting gate and periods, each box and edit sets its key, values as
// stored (classes trimmed and lower case, a night value within its range), and a key back
// at its default leaves the file.
TEST_F(TriggerPageTest, DetectionGroupSetsTheCamerasKeys) {
    const CCameraSettings& r = m_pSheet->Record();
    EXPECT_EQ(r.Extension("lighting"), "1");
    EXPECT_EQ(r.Extension("periods"), "1");
    EXPECT_FALSE(Button(m_pPage, "Ignore flapping regions")->isChecked());
    QLineEdit* pClasses = Labelled(m_pPage, "Classes");
    ASSERT_NE(pClasses, nullptr);
    EXPECT_FALSE(pClasses->isEnabled()) << "only with the object check";
    EXPECT_EQ(pClasses->text(), "person");

    ClickButton(Button(m_pPage, "Only people or objects:"));
    EXPECT_TRUE(pClasses->isEnabled());
    EXPECT_EQ(r.Extension("objects"), "person");
    const std::pair<const char*, const char*> typed[] = {
        {"Classes", " Person, CAR,,person "},
        {"Night margin (%)", "140"},
        {"Night level (%)", "5"},
        {"ONNX model", " /models/coco.onnx "},
    };
    for (const auto& [label, text] : typed) {
        TypeInto(Labelled(m_pPage, label), text);
        QTest::keyClick(Labelled(m_pPage, label), Qt::Key_Return);
    }
    ClickButton(Button(m_pPage, "Ignore flapping regions"));
    auto* pFormat = Labelled<QComboBox>(m_pPage, "Format");
    ASSERT_NE(pFormat, nullptr);
    pFormat->setCurrentIndex(pFormat->findText("yolov8"));
    pFormat->activated(pFormat->currentIndex());
    EXPECT_EQ(r.Extension("objects"), "person,car");
    EXPECT_EQ(pClasses->text(), "person,car");
    EXPECT_EQ(r.Extension("night_margin"), "100");
    EXPECT_EQ(Labelled(m_pPage, "Night margin (%)")->text(), "100");
    EXPECT_EQ(r.Extension("night_level"), "5");
    EXPECT_EQ(r.Extension("object_model"), "/models/coco.onnx");
    EXPECT_EQ(r.Extension("object_format"), "yolov8");
    EXPECT_EQ(r.Extension("flap"), "1");

    // Everything back off: no detection key is left in the file.
    for (const char* box : {"Only people or objects:", "Ignore flapping regions",
                            "Ignore lighting changes", "Group motion into periods"}) {
        ClickButton(Button(m_pPage, box));
    }
    for (const char* label : {"Night margin (%)", "Night level (%)", "ONNX model"}) {
        Labelled(m_pPage, label)->clear();
        QTest::keyClick(Labelled(m_pPage, label), Qt::Key_Return);
    }
    pFormat->setCurrentIndex(0);
    pFormat->activated(0);
    EXPECT_FALSE(pClasses->isEnabled());
    for (const auto& [key, value] : r.m_aExtension) {
        for (const char* detection : {"lighting", "night_margin", "night_level", "flap", "objects",
                                      "object_model", "object_format", "periods"}) {
            EXPECT_NE(key, detection) << value;
        }
    }
}
