#include "PickerTestSupport.h"
#include "capture/VideoSourceTable.h"

#include "camera/CameraSettings.h"
#include "platform/StandardErrorSink.h"
#include "platform/SystemClock.h"
#include "settings_ui/ProcessPage.h"
#include "tests/QtChild.h"
#include "tests/TempDir.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>
#include <memory>

namespace {

class ProcessPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        FillNewCameraDefaults(m_record, m_dir.Path());
        m_record.m_bMotionDetection = 1;
        m_record.m_bMotionProcess = 1;
        m_record.m_bStoreLog = 1;
        m_record.m_bLogCause = 1;
        m_record.m_bLogSequence = 1;
        m_record.m_bLogTimeDate = 0;
        m_record.m_bParamJpg = 1;
        SetText(m_record.m_szProgram, "/usr/bin/true");
        m_table.SetSheetSource(0);
    }
    CProcessPage& Page() {
        if (!m_page) {
            m_page = std::make_unique<CProcessPage>(&m_record, &m_table, nullptr, nullptr);
        }
        return *m_page;
    }
    QList<QWidget*> ProcessControls() {
        CProcessPage& p = Page();
        return {Child<QLineEdit>(p, "programEdit"), Child<QPushButton>(p, "browse"),
                Child<QCheckBox>(p, "paramBmp"),    Child<QCheckBox>(p, "paramDib"),
                Child<QCheckBox>(p, "paramJpg"),    Child<QCheckBox>(p, "paramLog")};
    }
    QList<QAbstractButton*> LogButtons() {
        CProcessPage& p = Page();
        return {
            Child<QCheckBox>(p, "logTimeDate"),       Child<QCheckBox>(p, "logCause"),
            Child<QCheckBox>(p, "logCameraNumber"),   Child<QCheckBox>(p, "logDetectionPosition"),
            Child<QCheckBox>(p, "logDetectionColor"), Child<QCheckBox>(p, "logSequence"),
            Child<QRadioButton>(p, "logHtml"),        Child<QRadioButton>(p, "logTxt")};
    }

    CTempDir m_dir;
    CCameraSettings m_record;
    CSystemClock m_clock;
    CStandardErrorSink m_diagnostics;
    CVideoSourceTable m_table{m_clock, m_diagnostics};
    std::unique_ptr<CProcessPage> m_page;
};

} // namespace

TEST_F(ProcessPageTest, NoSourceOrNoTriggerDisablesAll) {
    for (int32_t source : {NoVideoSource, 0}) {
        m_table.SetSheetSource(source);
        m_record.m_bMotionDetection = source == 0 ? 0 : 1;
        m_page.reset();
        for (QWidget* pControl : ProcessControls()) {
            EXPECT_FALSE(pControl->isEnabled());
        }
        for (QAbstractButton* pButton : LogButtons()) {
            EXPECT_FALSE(pButton->isEnabled());
        }
        Child<QLineEdit>(Page(), "programEdit")->setText("/bin/other");
        Page().UpdateControls();
        EXPECT_STREQ(m_record.m_szProgram, "/usr/bin/true");
    }
}

TEST_F(ProcessPageTest, LogOffDisablesColumnsAndKeepsThem) {
    m_record.m_bStoreLog = 0;
    CProcessPage& page = Page();
    for (QAbstractButton* pButton : LogButtons()) {
        EXPECT_FALSE(pButton->isEnabled()) << pButton->text().toStdString();
    }
    EXPECT_TRUE(Child<QCheckBox>(page, "logCause")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(page, "logSequence")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>(page, "logTimeDate")->isChecked());
    EXPECT_EQ(m_record.m_bLogCause, 1);
    for (QWidget* pControl : ProcessControls()) {
        EXPECT_TRUE(pControl->isEnabled());
    }

    m_record.m_bStoreLog = 1;
    page.UpdateControls();
    for (QAbstractButton* pButton : LogButtons()) {
        EXPECT_TRUE(pButton->isEnabled());
    }
}

TEST_F(ProcessPageTest, ProcessOffDisablesProgramButItsTextIsStillTakenOver) {
    m_record.m_bMotionProcess = 0;
    CProcessPage& page = Page();
    for (QWidget* pControl : ProcessControls()) {
        EXPECT_FALSE(pControl->isEnabled());
    }
    EXPECT_TRUE(Child<QCheckBox>(page, "paramJpg")->isChecked());
    Child<QLineEdit>(page, "programEdit")->setText(QString(250, 'p'));
    page.UpdateControls();
    EXPECT_EQ(std::string(m_record.m_szProgram), std::string(MaxTextLength, 'p'));

    m_record.m_bScheduleProcess = 1;
    page.UpdateControls();
    for (QWidget* pControl : ProcessControls()) {
        EXPECT_TRUE(pControl->isEnabled());
    }
}

TEST_F(ProcessPageTest, CheckBoxesSetTheirFlagsAndFormatIsAnExclusivePair) {
    CProcessPage& page = Page();
    struct Case {
        QCheckBox* pBox;
        int32_t* pFlag;
    };
    const Case cases[] = {
        {Child<QCheckBox>(page, "paramBmp"), &m_record.m_bParamBmp},
        {Child<QCheckBox>(page, "paramDib"), &m_record.m_bParamDib},
        {Child<QCheckBox>(page, "paramJpg"), &m_record.m_bParamJpg},
        {Child<QCheckBox>(page, "paramLog"), &m_record.m_bParamLog},
        {Child<QCheckBox>(page, "logTimeDate"), &m_record.m_bLogTimeDate},
        {Child<QCheckBox>(page, "logCause"), &m_record.m_bLogCause},
        {Child<QCheckBox>(page, "logCameraNumber"), &m_record.m_bLogCameraNumber},
        {Child<QCheckBox>(page, "logDetectionPosition"), &m_record.m_bLogDetectionPosition},
        {Child<QCheckBox>(page, "logDetectionColor"), &m_record.m_bLogDetectionColor},
        {Child<QCheckBox>(page, "logSequence"), &m_record.m_bLogSequence},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pBox->text().toStdString());
        const int32_t before = *c.pFlag;
        c.pBox->click();
        EXPECT_EQ(*c.pFlag, 1 - before);
        EXPECT_EQ(c.pBox->isChecked(), *c.pFlag == 1);
    }

    // Both set (a hand-edited camera file): the page shows them and a click pairs them.
    m_record.m_bLogHtml = 1;
    m_record.m_bLogTxt = 1;
    page.UpdateControls();
    for (QRadioButton* pButton :
         {Child<QRadioButton>(page, "logTxt"), Child<QRadioButton>(page, "logHtml"),
          Child<QRadioButton>(page, "logHtml")}) {
        pButton->click();
        const bool bHtml = pButton == Child<QRadioButton>(page, "logHtml");
        EXPECT_EQ(m_record.m_bLogHtml, bHtml ? 1 : 0);
        EXPECT_EQ(m_record.m_bLogTxt, bHtml ? 0 : 1);
        EXPECT_EQ(Child<QRadioButton>(page, "logHtml")->isChecked(), bHtml);
        EXPECT_EQ(Child<QRadioButton>(page, "logTxt")->isChecked(), !bHtml);
    }
}

TEST_F(ProcessPageTest, BrowseOpensTheProgramPickerAndCopiesTheEdit) {
    WriteWholeFile(m_dir.File("run.sh"), "#!/bin/sh\n");
    CProcessPage& page = Page();
    page.show();
    Child<QLineEdit>(page, "programEdit")->setText(QString::fromStdString(m_dir.Path()));
    QStringList listed;
    AnswerPicker([&](CSelectionDlg* pPicker) {
        EXPECT_EQ(pPicker->windowTitle(), "Select Program");
        QTreeWidgetItem* pDir = pPicker->Tree()->currentItem();
        for (int i = 0; pDir && i < pDir->childCount(); ++i) {
            listed << pDir->child(i)->text(0);
        }
        ClickItem(pPicker->Tree(), pDir->child(0));
        pPicker->accept();
    });
    Child<QPushButton>(page, "browse")->click();
    EXPECT_EQ(listed, QStringList({"run.sh"}));
    EXPECT_EQ(std::string(m_record.m_szProgram), m_dir.File("run.sh"));
    EXPECT_EQ(Child<QLineEdit>(page, "programEdit")->text().toStdString(), m_dir.File("run.sh"));
}
