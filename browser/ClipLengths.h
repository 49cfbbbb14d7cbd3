#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

// The lengths of clips, read off the user-interface thread (one clip at a time: opening an
// MP4 reads its index only) and kept in memory for the browser's life.
class CClipLengths : public QObject {
    Q_OBJECT
public:
    explicit CClipLengths(QObject* parent = nullptr);
    // Waits for the clip being read.
    ~CClipLengths() override;

    // The clip's length in milliseconds once read; -1 until then (the clip is queued) and
    // for a clip that cannot be read.
    int64_t LengthMs(const QString& path);

signals:
    void Ready(const QString& path);

private:
    void OnRead(const QString& path, int64_t lengthMs);

    QHash<QString, int64_t> m_lengths;
    QSet<QString> m_queued;
    QThreadPool m_pool;
};
