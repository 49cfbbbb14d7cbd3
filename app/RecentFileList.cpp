#include "app/RecentFileList.h"

#include "app/AppStrings.h"

#include <QFileInfo>
#include <QSettings>

namespace {
constexpr const char* RecentGroup = "Recent File List";

QString EntryKey(int index) {
    return QStringLiteral("File%1").arg(index + 1);
}
} // namespace

void CRecentFileList::ReadList() {
    QSettings settings(QString::fromLatin1(SettingsOrganisation), QString::fromLatin1(AppTitle));
    settings.beginGroup(QString::fromLatin1(RecentGroup));
    m_files.clear();
    for (int i = 0; i < m_nSize; ++i) {
        const QString path = settings.value(EntryKey(i)).toString();
        if (!path.isEmpty()) {
            m_files.append(path);
        }
    }
}

void CRecentFileList::WriteList() const {
    QSettings settings(QString::fromLatin1(SettingsOrganisation), QString::fromLatin1(AppTitle));
    settings.beginGroup(QString::fromLatin1(RecentGroup));
    for (int i = 0; i < m_nSize; ++i) {
        if (i < m_files.size()) {
            settings.setValue(EntryKey(i), m_files[i]);
        } else {
            settings.remove(EntryKey(i));
        }
    }
}

void CRecentFileList::Add(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    m_files.removeAll(absolute);
    m_files.prepend(absolute);
    while (m_files.size() > m_nSize) {
        m_files.removeLast();
    }
}

void CRecentFileList::Remove(int index) {
    if (index >= 0 && index < m_files.size()) {
        m_files.removeAt(index);
    }
}
