#include "browser/ThumbnailCache.h"

#include "browser/ClipPicture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

constexpr qsizetype MemoryBytes = 32 << 20; // a few hundred thumbnails: several screens
constexpr int MaxWaiting = 400;             // older asks are dropped; the view asks again
constexpr int WorkerThreads = 2;
constexpr int CacheQuality = 85;
constexpr int ShardLength = 2;
constexpr const char* CacheFormat = "jpg";

constexpr const char* ClipExtension = ".mp4";

QImage PictureThumbnail(const QString& path) {
    // The reader tells the format from the content: a ".dib" is a bitmap file too.
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (size.isValid()) {
        reader.setScaledSize(size.scaled(ThumbnailWidth, ThumbnailHeight, Qt::KeepAspectRatio));
    }
    return reader.read();
}

QImage ClipThumbnail(const QString& path, const IClock& clock) {
    const QImage picture = FirstClipPicture(path, clock);
    return picture.isNull() ? picture
                            : picture.scaled(ThumbnailWidth, ThumbnailHeight, Qt::KeepAspectRatio,
                                             Qt::SmoothTransformation);
}

} // namespace

CThumbnailCache::CThumbnailCache(const IClock& clock, const QString& folder, QObject* parent)
    : QObject(parent), m_clock(clock), m_strFolder(folder), m_memory(MemoryBytes) {
    m_pool.setMaxThreadCount(WorkerThreads);
}

CThumbnailCache::~CThumbnailCache() {
    m_waiting.clear();
    m_pool.waitForDone();
}

QString CThumbnailCache::DefaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/ombrelix/thumbnails");
}

QString CThumbnailCache::CacheFile(const QString& folder, const QString& path) {
    const QFileInfo info(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(info.absoluteFilePath().toUtf8());
    hash.addData(QByteArray::number(info.size()));
    hash.addData(QByteArray::number(info.lastModified().toMSecsSinceEpoch()));
    const QString name = QString::fromLatin1(hash.result().toHex());
    return folder + QLatin1Char('/') + name.left(ShardLength) + QLatin1Char('/') + name +
           QLatin1Char('.') + QLatin1String(CacheFormat);
}

QImage CThumbnailCache::MakeThumbnail(const QString& folder, const QString& path,
                                      const IClock& clock) {
    const QString cached = CacheFile(folder, path);
    QImage image(cached);
    if (!image.isNull()) {
        return image;
    }
    image = path.endsWith(QLatin1String(ClipExtension)) ? ClipThumbnail(path, clock)
                                                        : PictureThumbnail(path);
    if (image.isNull()) {
        return image;
    }
    QDir().mkpath(QFileInfo(cached).path());
    QSaveFile file(cached);
    if (file.open(QIODevice::WriteOnly) && image.save(&file, CacheFormat, CacheQuality)) {
        file.commit();
    }
    return image;
}

QPixmap CThumbnailCache::Thumbnail(const QString& path) {
    if (const QPixmap* pixmap = m_memory.object(path)) {
        return *pixmap;
    }
    if (m_failed.contains(path)) {
        return {};
    }
    if (!m_queued.contains(path)) {
        m_queued.insert(path);
        m_waiting.push_back(path);
        if (m_waiting.size() > MaxWaiting) {
            m_queued.remove(m_waiting.front());
            m_waiting.pop_front();
        }
        StartJobs();
    }
    return {};
}

void CThumbnailCache::StartJobs() {
    while (m_nRunning < WorkerThreads && !m_waiting.empty()) {
        const QString path = m_waiting.back();
        m_waiting.pop_back();
        ++m_nRunning;
        m_pool.start([this, path, folder = m_strFolder] {
            const QImage image = MakeThumbnail(folder, path, m_clock);
            QMetaObject::invokeMethod(
                this, [this, path, image] { OnMade(path, image); }, Qt::QueuedConnection);
        });
    }
}

void CThumbnailCache::OnMade(const QString& path, const QImage& image) {
    --m_nRunning;
    m_queued.remove(path);
    if (image.isNull()) {
        m_failed.insert(path);
    } else {
        auto* pixmap = new QPixmap(QPixmap::fromImage(image));
        const qsizetype bytes = qsizetype(pixmap->width()) * pixmap->height() * pixmap->depth() / 8;
        m_memory.insert(path, pixmap, bytes);
    }
    StartJobs();
    emit Ready(path);
}
