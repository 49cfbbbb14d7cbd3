#pragma once

// Helpers of the Store, Internet, Process and picker tests.

#include "platform/SystemPlatform.h"
#include "settings_ui/SelectionDlg.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// Free space pinned by the test.
class CFixedSpacePlatform : public CSystemPlatform {
public:
    bool FreeSpace(const std::string& path, uint64_t& bytes) const override {
        m_szAsked = path;
        bytes = m_nBytes;
        return m_bKnown;
    }
    uint64_t m_nBytes = 0;
    bool m_bKnown = true;
    // The path of the last question.
    mutable std::string m_szAsked;
};

// A left-button press and release on the middle of an item, as the mouse sends them.
inline void ClickItem(QTreeWidget* pTree, QTreeWidgetItem* pItem) {
    pTree->scrollToItem(pItem);
    pTree->doItemsLayout();
    const QRect rect = pTree->visualItemRect(pItem);
    ASSERT_TRUE(rect.isValid());
    const QPointF local = rect.center();
    const QPointF global = pTree->viewport()->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(pTree->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(pTree->viewport(), &release);
}

// Runs action on the picker once a page's Browse has opened it modally; the action must
// close it. Call before clicking Browse.
inline void AnswerPicker(std::function<void(CSelectionDlg*)> action) {
    auto* pTimer = new QTimer;
    pTimer->setInterval(5);
    QObject::connect(pTimer, &QTimer::timeout, [pTimer, action] {
        for (QWidget* pWidget : QApplication::topLevelWidgets()) {
            auto* pPicker = qobject_cast<CSelectionDlg*>(pWidget);
            if (pPicker && pPicker->isVisible()) {
                pTimer->stop();
                pTimer->deleteLater();
                action(pPicker);
                return;
            }
        }
    });
    pTimer->start();
}
