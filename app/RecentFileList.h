#pragma once

#include <QString>
#include <QStringList>

constexpr int RecentFileCount = 4;

// The list of recently used camera files, newest first, kept in the group "Recent File
// List" (keys File1..File4) of $XDG_CONFIG_HOME/ombrelix/recent-files.conf.
class CRecentFileList {
public:
    explicit CRecentFileList(int size = RecentFileCount) : m_nSize(size) {}

    // The file the list is kept in.
    static QString SettingsFile();

    // Reads the list. The first time, a list kept under the old organisation ("Local
    // AppWizard-Generated Applications") moves over, and the old one is removed.
    void ReadList();
    void WriteList() const;
    // Puts path (made absolute) at the top, dropping an older entry of the same file and
    // the oldest entry beyond the size.
    void Add(const QString& path);
    void Remove(int index);

    const QStringList& Files() const { return m_files; }

private:
    int m_nSize;
    QStringList m_files;
};
