#pragma once

#include <QObject>
#include <QString>
#include <initializer_list>
#include <utility>

// Gives each named field of a window its object name, by which tools that drive the user
// interface (tests, accessibility) find it; fields not made (null) are passed over.
inline void SetObjectNames(std::initializer_list<std::pair<QObject*, const char*>> objects) {
    for (const auto& [pObject, name] : objects) {
        if (pObject != nullptr) {
            pObject->setObjectName(QString::fromLatin1(name));
        }
    }
}
