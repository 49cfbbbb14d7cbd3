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

// Runs a server test of a Preferences page (send a test mail, connect to a broker) on a
// thread of its own, so a slow or silent server never freezes the window, and hands its
// result back on the UI thread, to the page if it still exists.
template <typename Page>
void RunServerProbe(Page* pPage, std::function<bool(std::string& answer)> probe,
                    void (Page::*pDone)(bool ok, const QString& answer)) {
    QPointer<Page> guard(pPage);
    std::thread([guard, probe = std::move(probe), pDone] {
        std::string answer;
        const bool ok = probe(answer);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, pDone, ok, text = QString::fromStdString(answer)] {
                if (guard) {
                    (guard.data()->*pDone)(ok, text);
                }
            },
            Qt::QueuedConnection);
    }).detach();
}
