#pragma once

#include <QObject>
#include <QString>
#include <gtest/gtest.h>

// The field of a window that goes by name (its object name), as tools that drive the user
// interface find it; a failure of the test when there is none.
template <class T> T* Child(const QObject& parent, const char* name) {
    T* pChild = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(pChild, nullptr) << "no " << name;
    return pChild;
}
