#pragma once

#include "app/ChildFrame.h"
#include "app/MainFrame.h"
#include "app/OmbrelixApp.h"
#include "app/OmbrelixView.h"
#include "app/WindowMessages.h"
#include "camera/CameraFile.h"
#include "drivers/VirtualDrivers.h"
#include "platform/SystemPlatform.h"
#include "tests/QtChild.h"
#include "tests/TempDir.h"
#include "tests/platform/ScopedEnvironment.h"
#include "tests/support/SteppedClock.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QSettings>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// A started application in a fresh current directory, with its settings in that
// directory and its message boxes answered by the test. The program's clock moves only
// when the test runs it (Run, RunUntil): cameras tick and sources grab as it moves.
class CAppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_previousDir = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.Path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(m_dir.File("config")));
        m_env.Set("XDG_CONFIG_HOME", m_dir.File("config"));
        SetStopMessageHook([this](QWidget*, const QString& text) { m_messages.append(text); });
        SetSaveQuestionHook([this](QWidget*, const QString& text) {
            m_questions.append(text);
            return m_saveAnswer;
        });
        ::setenv("OMBRELIX_NO_INSTALL", "1", 1);
    }

    void TearDown() override {
        m_pApp.reset();
        SetStopMessageHook({});
        SetSaveQuestionHook({});
        ::unsetenv("OMBRELIX_VIDEO_DRIVERS");
        std::filesystem::current_path(m_previousDir);
    }

    // Starts the application with the given camera files on its command line.
    COmbrelixApp& Start(const QStringList& files = {}) {
        m_pApp = std::make_unique<COmbrelixApp>(m_clock, m_platform);
        CCommandLineInfo commandLine;
        for (const QString& file : files) {
            commandLine.m_files.push_back(file.toStdString());
        }
        EXPECT_TRUE(m_pApp->InitInstance(commandLine));
        return *m_pApp;
    }

    CMainFrame& Frame() { return *m_pApp->MainFrame(); }
    // The main window's commands by their names: Properties page 0..6, recent file 0..3.
    QAction* PropertiesAction(int page) {
        return Child<QAction>(Frame(), ("propertiesAction" + std::to_string(page)).c_str());
    }
    std::vector<QAction*> PropertiesActions() {
        std::vector<QAction*> actions;
        for (int page = 0; page < PropertiesPageCount; ++page) {
            actions.push_back(PropertiesAction(page));
        }
        return actions;
    }
    QAction* RecentAction(int index) {
        return Child<QAction>(Frame(), ("recentAction" + std::to_string(index)).c_str());
    }
    int WindowCount() { return Frame().MdiArea()->subWindowList().size(); }

    // A camera file of a new camera on source, showing the whole 640 x 480 frame, with
    // the changes of adjust.
    QString WriteCamera(const std::string& name, int source,
                        const std::function<void(CCameraSettings&)>& adjust = {}) {
        CCameraSettings settings;
        FillNewCameraDefaults(settings, m_dir.Path());
        settings.m_nVideoSource = source;
        settings.m_nWindowX1 = 640;
        settings.m_nWindowY1 = 480;
        if (adjust) {
            adjust(settings);
        }
        EXPECT_TRUE(WriteCameraFile(settings, m_dir.File(name)));
        return QString::fromStdString(m_dir.File(name));
    }

    // One step of Run: a frame of the virtual sources.
    static constexpr int RunStepMs = int(VirtualFrameIntervalMs);

    // Moves the program's clock on by ms, a frame period at a time, each step once every
    // thread of the program waits on the clock again; the windows take in what came.
    void Run(int ms) {
        for (int done = 0; done < ms; done += RunStepMs) {
            Settle();
            m_clock.Step(std::min(RunStepMs, ms - done));
        }
        Settle();
    }
    // Runs the clock until ready() holds, within wallMs of real time: what the program
    // does off its clock (a server's answer, a folder scan) comes meanwhile.
    bool RunUntil(const std::function<bool()>& ready, int wallMs = 10000) {
        QElapsedTimer timer;
        timer.start();
        while (!ready() && timer.elapsed() < wallMs) {
            Run(RunStepMs);
            Wait(5);
        }
        return ready();
    }
    // Returns once the program's threads that wait on the clock (each source's capture
    // thread, the hot-plug scan, each running camera) wait again, and the windows have
    // taken in what they sent.
    void Settle() {
        if (m_pApp && m_pApp->MainFrame()) {
            EXPECT_TRUE(m_clock.AwaitWaiters(ClockThreads())) << "a thread never waited again";
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    size_t ClockThreads() {
        size_t cameras = 0;
        for (const RunningCameraPtr& pCamera : m_pApp->Cameras().Cameras()) {
            cameras += pCamera->Running() ? 1 : 0;
        }
        const bool capturing = Frame().Sources().Capturing();
        return capturing ? size_t(Frame().Sources().SourceCount()) + 1 + cameras : cameras;
    }

    // Runs the event loop for ms milliseconds of real time (the program's clock stays).
    static void Wait(int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // Outside a running loop closed windows are deleted only on request.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // Answers the next visible top-level widget of type T (a modal dialog the test
    // opens next) with answer, polling for up to three seconds.
    template <class T>
    static void AnswerDialog(std::function<void(T*)> answer, int triesLeft = 60) {
        QTimer::singleShot(50, [answer, triesLeft] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (T* dialog = dynamic_cast<T*>(widget); dialog && dialog->isVisible()) {
                    answer(dialog);
                    return;
                }
            }
            if (triesLeft > 0) {
                AnswerDialog<T>(answer, triesLeft - 1);
            }
        });
    }

    CTempDir m_dir;
    CScopedEnvironment m_env;
    std::filesystem::path m_previousDir;
    CSteppedClock m_clock;
    CSystemPlatform m_platform;
    std::unique_ptr<COmbrelixApp> m_pApp;
    QStringList m_messages;
    // The "Save changes to ...?" questions asked, and the answer they get.
    QStringList m_questions;
    ESaveAnswer m_saveAnswer = ESaveAnswer::Discard;
};
