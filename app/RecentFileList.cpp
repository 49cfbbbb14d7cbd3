#include "app/RecentFileList.h"

#include "platform/Folders.h"
#include "settings_ui/AppStrings.h"

#include <QFileInfo>
#include <QSettings>

namespace {
constexpr const char* RecentGroup = "Recent File List";
constexpr const char* SettingsFileName = "/ombrelix/recent-files.conf";

QString EntryKey(int index) {
    return QStringLiteral("File%1").arg(index + 1);
}

QStringList ReadEntries(QSettings& settings, int size) {
    settings.beginGroup(QString::fromLatin1(RecentGroup));
    QStringList files;
    for (int i = 0; i < size; ++i) {
        const QString path = settings.value(EntryKey(i)).toString();
        if (!path.isEmpty()) {
            files.append(path);
        }
    }
    settings.endGroup();
    return files;
}
} // namespace

QString CRecentFileList::SettingsFile() {
    return QString::fromStdString(UserConfigDirectory()) + QLatin1String(SettingsFileName);
}

void CRecentFileList::ReadList() {
    QSettings settings(SettingsFile(), QSettings::IniFormat);
    if (!settings.childGroups().contains(QString::fromLatin1(RecentGroup))) {
        QSettings old(QString::fromLatin1(SettingsOrganisation), QString::fromLatin1(AppTitle));
        m_files = ReadEntries(old, m_nSize);
        WriteList();
        old.remove(QString::fromLatin1(RecentGroup));
        return;
    }
    m_files = ReadEntries(settings, m_nSize);
}

void CRecentFileList::WriteList() const {
    QSettings settings(SettingsFile(), QSettings::IniFormat);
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
