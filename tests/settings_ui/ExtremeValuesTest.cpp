#include "tests/settings_ui/SheetFixture.h"

#include "settings_ui/FilterPage.h"
#include "settings_ui/TriggerPage.h"

#include <climits>
#include <optional>
#include <set>
#include <sstream>

namespace {

using namespace sheettest;

// A camera file holds whatever numbers it holds: every page shows, paints and takes one
// whose numbers sit at the ends of their 32-bit range (window corners, the detection mask,
// the periods, the counts) without an overflow, and says the true window size.
class ExtremeValuesTest : public SheetTestBase {
protected:
    // The camera file of the defaults on source 0 with every count, level, percentage and
    // corner at value and every switch at onOff (value too when not given).
    void WriteExtremes(int32_t value, const std::string& mask,
                       std::optional<int32_t> onOff = std::nullopt) {
        // Lines of numbers that are not switches: the count kept, the levels, the capture
        // frequency, the window corners, the percentages, the margin.
        const std::set<int> numbers = {14, 25, 26, 40, 41, 42, 43, 44, 45, 46, 47, 62};
        CCameraSettings settings;
        FillNewCameraDefaults(settings, m_dir.Path());
        settings.m_schedule = {{INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MIN}};
        settings.SetExtension("mask", mask);
        ASSERT_TRUE(WriteCameraFile(settings, SheetExchangeFile));
        std::istringstream in(ReadWholeFile(SheetExchangeFile));
        std::string text;
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            const bool integer = number <= 62 && !line.empty() &&
                                 line.find_first_not_of("-0123456789") == std::string::npos;
            const bool real = number <= 62 && line.find('.') != std::string::npos &&
                              line.find_first_not_of("-0123456789.") == std::string::npos;
            if (number == 60) {
                line = "0"; // the video source
            } else if (integer) {
                line = std::to_string(numbers.count(number) != 0 ? value : onOff.value_or(value));
            } else if (real) {
                line = value < 0 ? "-1e300" : "1e300";
            }
            text += line + "\n";
        }
        WriteWholeFile(SheetExchangeFile, text);
    }
};

TEST_F(ExtremeValuesTest, EveryPageTakesNumbersAtTheEndsOfTheirRange) {
    const std::string extremes = std::to_string(INT32_MIN) + "," + std::to_string(INT32_MIN) + "," +
                                 std::to_string(INT32_MAX) + "," + std::to_string(INT32_MAX);
    struct {
        int32_t value;
        std::optional<int32_t> onOff;
    } const cases[] = {{INT32_MIN, {}}, {INT32_MAX, {}}, {INT32_MIN, 1}, {INT32_MAX, 1}};
    for (const auto& [value, onOff] : cases) {
        SCOPED_TRACE(value);
        WriteExtremes(value,
                      extremes + ";" + std::to_string(INT32_MAX) + ",0," +
                          std::to_string(INT32_MIN) + ",5",
                      onOff);
        CHandTable source({{160, 120, 24}});
        CCameraSheet sheet(SheetExchangeFile, &source.m_table, m_platform, nullptr);
        sheet.show();
        for (int tab = 0; tab < SheetPageCount; ++tab) {
            ClickTab(sheet, tab);
            if (tab <= 2) {
                QTest::qWait(ReadoutTimerMs + 50); // the previews and the readout tick
            }
            ASSERT_FALSE(sheet.grab().isNull()) << tab;
        }
        // A click on the left preview moves one corner; the other stays where it was.
        ClickTab(sheet, 1);
        auto* pFilter = static_cast<CFilterPage*>(sheet.Page(1));
        const QRect left = pFilter->LeftPreviewArea();
        QTest::mousePress(pFilter, Qt::LeftButton, {}, left.center());
        QTest::mouseRelease(pFilter, Qt::LeftButton, {}, left.center());
        ASSERT_FALSE(sheet.grab().isNull());
        sheet.OkButton()->click();
    }

    // Corners as far apart as they go: the size is told as it is.
    WriteExtremes(0, extremes);
    std::string text = ReadWholeFile(SheetExchangeFile);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    lines[39] = std::to_string(INT32_MIN); // window x0, y0, x1, y1
    lines[40] = std::to_string(INT32_MIN);
    lines[41] = std::to_string(INT32_MAX);
    lines[42] = std::to_string(INT32_MAX);
    text.clear();
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    WriteWholeFile(SheetExchangeFile, text);
    CHandTable source({{160, 120, 24}});
    CCameraSheet sheet(SheetExchangeFile, &source.m_table, m_platform, nullptr);
    sheet.show();
    ClickTab(sheet, 1);
    QTest::qWait(FilterPreviewTimerMs + 50);
    ASSERT_FALSE(sheet.grab().isNull());
    auto* pFilter = static_cast<CFilterPage*>(sheet.Page(1));
    QStringList texts;
    for (QLabel* pLabel : pFilter->findChildren<QLabel*>()) {
        texts << pLabel->text();
    }
    EXPECT_TRUE(texts.contains("4294967295 x 4294967295")) << texts.join('|').toStdString();
}

} // namespace
