#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <deque>

class IClock;

// Size of every thumbnail (the pictures' 4:3 fitted inside).
constexpr int ThumbnailWidth = 160;
constexpr int ThumbnailHeight = 120;

// Thumbnails of pictures, made lazily off the user-interface thread and kept on disk, so
// a folder is decoded once, not at every opening. Asked for a picture it does not hold,
// it queues the picture (newest asks first, since those are the ones on screen) and
// emits Ready when its thumbnail is there.
class CThumbnailCache : public QObject {
    Q_OBJECT
public:
    // folder: where thumbnails are kept ($XDG_CACHE_HOME/ombrelix/thumbnails by default).
    // Clips are read with clock's stall bound; clock outlives the cache.
    explicit CThumbnailCache(const IClock& clock, const QString& folder = DefaultFolder(),
                             QObject* parent = nullptr);
    // Waits for the thumbnails being made.
    ~CThumbnailCache() override;

    // The thumbnail of the picture at path when it is made; otherwise a null pixmap, and
    // the picture is queued. A picture that cannot be read gives a null pixmap for good.
    QPixmap Thumbnail(const QString& path);
    // True when the picture could not be read.
    bool Failed(const QString& path) const { return m_failed.contains(path); }

    static QString DefaultFolder();
    // The file the thumbnail of a picture is kept in: named after its path, size and time,
    // so a picture written again gets a new thumbnail.
    static QString CacheFile(const QString& folder, const QString& path);
    // Reads or makes the thumbnail of path (any thread).
    static QImage MakeThumbnail(const QString& folder, const QString& path, const IClock& clock);

signals:
    void Ready(const QString& path);

private:
    void StartJobs();
    void OnMade(const QString& path, const QImage& image);

    const IClock& m_clock;
    QString m_strFolder;
    QCache<QString, QPixmap> m_memory;
    QSet<QString> m_queued; // waiting or being made
    QSet<QString> m_failed;
    std::deque<QString> m_waiting; // newest ask at the back
    int m_nRunning = 0;
    QThreadPool m_pool;
};
