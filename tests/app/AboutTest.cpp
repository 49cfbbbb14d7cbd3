#include "app/AboutDlg.h"
#include "app/HelpWindow.h"
#include "tests/TempDir.h"
#include "tests/platform/RecordingPlatform.h"
#include "tests/platform/ScopedEnvironment.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

TEST(AboutDlg, CommentsWritesToTheMaker) {
    CPrivateDesktop desktop;
    CRecordingPlatform platform;
    const std::string mailer =
        desktop.AddHandler("x-scheme-handler/mailto", "mailer", "@ -compose %u");
    CAboutDlg dialog(nullptr, platform);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About Ombrelix"));
    QPushButton* comments = nullptr;
    QPushButton* ok = nullptr;
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        (button->text() == QStringLiteral("Comments") ? comments : ok) = button;
    }
    ASSERT_NE(comments, nullptr);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));

    comments->click();
    ASSERT_EQ(platform.m_aCalls.size(), 1u);
    EXPECT_EQ(platform.m_aCalls[0],
              std::make_pair(mailer, std::string("-compose mailto:") + MakerMailAddress));
    dialog.show();
    ok->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(Help, OpensTheCarriedDocumentAtContext100) {
    ShowHelp(nullptr, HelpContextHowToUse);
    QTextBrowser* browser = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowTitle() == QStringLiteral("Ombrelix Help")) {
            browser = window->findChild<QTextBrowser*>();
        }
    }
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("How to use Ombrelix")));
    QFile help(QStringLiteral(":/text/5000"));
    ASSERT_TRUE(help.open(QIODevice::ReadOnly));
    EXPECT_TRUE(help.readAll().contains("name=\"context-100\""));
    browser->window()->close();
}

TEST(Help, NamesThePagesAndFilesAsTheProgramHasThem) {
    QFile help(QStringLiteral(":/text/5000"));
    ASSERT_TRUE(help.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(help.readAll());
    // The step of each settings page, from its name to the end of its item.
    const auto step = [&text](const char* page) {
        const qsizetype at = text.indexOf(QStringLiteral("<b>%1</b>").arg(page));
        return at < 0 ? QString() : text.mid(at, text.indexOf(QStringLiteral("</li>"), at) - at);
    };
    // The margin is set on the Trigger page, beside the detection level.
    EXPECT_TRUE(step("Trigger").contains(QStringLiteral("margin")));
    EXPECT_FALSE(step("Video Filter").contains(QStringLiteral("margin")));
    // The logs: the shared log.txt and each source's logNN.txt, counted from 00.
    EXPECT_TRUE(text.contains(QStringLiteral("<code>log.txt</code>")));
    EXPECT_TRUE(text.contains(QStringLiteral("<code>log00.txt</code>")));
    EXPECT_FALSE(text.contains(QStringLiteral("log01.txt")));
}

TEST(Help, HelpFileOptionShowsThatFileUntilItsWindowCloses) {
    CTempDir dir;
    const std::string file = dir.File("ombrelix.hlp");
    // A long page with the context far down: the window opens scrolled to it.
    std::string page = "<html><body>";
    for (int line = 0; line < 300; ++line) {
        page += "<p>Earlier line " + std::to_string(line) + "</p>";
    }
    page += "<h2><a name=\"context-100\"></a>Installed help</h2><p>the end</p></body></html>";
    WriteWholeFile(file, page);
    int exitCode = -1;
    EXPECT_FALSE(RunHelpFileOption({QStringLiteral("ombrelix")}, exitCode));
    EXPECT_EQ(exitCode, -1);

    QString shown;
    QTimer::singleShot(0, [&shown] {
        QWidget* window = nullptr;
        for (QWidget* candidate : QApplication::topLevelWidgets()) {
            if (candidate->isVisible() &&
                candidate->windowTitle() == QStringLiteral("Ombrelix Help")) {
                window = candidate;
            }
        }
        ASSERT_NE(window, nullptr);
        QTextBrowser* browser = window->findChild<QTextBrowser*>();
        shown = browser->cursorForPosition(QPoint(4, 4)).block().text();
        window->close();
    });
    ASSERT_TRUE(RunHelpFileOption(
        {QStringLiteral("ombrelix"), QStringLiteral("--help-file"), QString::fromStdString(file)},
        exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(shown, QStringLiteral("Installed help")); // the top line of the window
}

} // namespace
