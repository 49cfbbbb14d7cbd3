#pragma once

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>
#include <thread>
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

// Runs a probe of a page (send a test mail, connect to a broker, look for cameras) on a
// thread of its own, so a slow or silent server never freezes the window, and hands its
// result to done on the UI thread, if the page still exists.
template <typename Page, typename Result>
void RunPageProbe(Page* pPage, std::function<Result()> probe,
                  std::function<void(Page& page, const Result& result)> done) {
    QPointer<Page> guard(pPage);
    std::thread([guard, probe = std::move(probe), done = std::move(done)] {
        Result result = probe();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done, result = std::move(result)] {
                if (guard) {
                    done(*guard.data(), result);
                }
            },
            Qt::QueuedConnection);
    }).detach();
}

// A server test of a Preferences page whose answer is one text.
template <typename Page>
void RunServerProbe(Page* pPage, std::function<bool(std::string& answer)> probe,
                    void (Page::*pDone)(bool ok, const QString& answer)) {
    using CAnswer = std::pair<bool, std::string>;
    RunPageProbe<Page, CAnswer>(
        pPage,
        [probe = std::move(probe)] {
            CAnswer answer;
            answer.first = probe(answer.second);
            return answer;
        },
        [pDone](Page& page, const CAnswer& answer) {
            (page.*pDone)(answer.first, QString::fromStdString(answer.second));
        });
}
