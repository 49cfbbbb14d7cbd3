#pragma once

#include <QString>
#include <QStringList>

constexpr int RecentFileCount = 4;

// The list of recently used camera files, newest first, kept with QSettings under the
// application's organisation in the group "Recent File List" (keys File1..File4).
class CRecentFileList {
public:
    explicit CRecentFileList(int size = RecentFileCount) : m_nSize(size) {}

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
