#pragma once

#include "platform/SystemClock.h"
#include "platform/WorkerLoop.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <utility>

// The label a page shows a server's answer in: plain text (an answer is never markup),
// wrapped.
inline QLabel* MakeAnswerLabel(QWidget* pPage) {
    auto* pAnswer = new QLabel(pPage);
    pAnswer->setWordWrap(true);
    pAnswer->setTextFormat(Qt::PlainText);
    return pAnswer;
}

inline std::string EditText(const QLineEdit* pEdit) {
    return pEdit->text().toStdString();
}

// The threads of the pages' probes: one worker loop each, kept until its probe has ended,
// so a slow or silent server never freezes the window and no probe outlives the program
// unjoined. At the program's end a probe still running is told to abort and waited for.
class CProbeThreads {
public:
    static CProbeThreads& Process();
    ~CProbeThreads();
    CProbeThreads(const CProbeThreads&) = delete;
    CProbeThreads& operator=(const CProbeThreads&) = delete;

    // Runs probe on a thread of its own; abort turns true when the program ends.
    void Run(std::function<void(const std::atomic<bool>& abort)> probe);

private:
    struct SProbe {
        explicit SProbe(const IClock& clock) : loop(clock) {}
        std::atomic<bool> bDone{false};
        std::atomic<bool> bAbort{false};
        CWorkerLoop loop;
    };
    CProbeThreads() = default;

    // The probes wait on their servers, never on the clock: the machine's stands in.
    const CSystemClock m_clock;
    std::mutex m_mutex;
    std::list<SProbe> m_probes;
};

// Runs a probe of a page (send a test mail, connect to a broker, look for cameras) on a
// thread of its own and hands its result to done on the UI thread, if the page still
// exists.
template <typename Page, typename Result>
void RunPageProbe(Page* pPage, std::function<Result(const std::atomic<bool>& abort)> probe,
                  std::function<void(Page& page, const Result& result)> done) {
    QPointer<Page> guard(pPage);
    CProbeThreads::Process().Run(
        [guard, probe = std::move(probe), done = std::move(done)](const std::atomic<bool>& abort) {
            Result result = probe(abort);
            if (abort || QCoreApplication::instance() == nullptr) {
                return; // the program ends: nobody is left to show it
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, done, result = std::move(result)] {
                    if (guard) {
                        done(*guard.data(), result);
                    }
                },
                Qt::QueuedConnection);
        });
}

// A server test of a Preferences page whose answer is one text.
template <typename Page>
void RunServerProbe(Page* pPage,
                    std::function<bool(std::string& answer, const std::atomic<bool>& abort)> probe,
                    void (Page::*pDone)(bool ok, const QString& answer)) {
    using CAnswer = std::pair<bool, std::string>;
    RunPageProbe<Page, CAnswer>(
        pPage,
        [probe = std::move(probe)](const std::atomic<bool>& abort) {
            CAnswer answer;
            answer.first = probe(answer.second, abort);
            return answer;
        },
        [pDone](Page& page, const CAnswer& answer) {
            (page.*pDone)(answer.first, QString::fromStdString(answer.second));
        });
}
