#include "browser/ClipLengths.h"

#include "browser/ClipPicture.h"

CClipLengths::CClipLengths(QObject* parent) : QObject(parent) {
    m_pool.setMaxThreadCount(1);
}

CClipLengths::~CClipLengths() {
    m_pool.clear();
    m_pool.waitForDone();
}

int64_t CClipLengths::LengthMs(const QString& path) {
    const auto known = m_lengths.constFind(path);
    if (known != m_lengths.constEnd()) {
        return known.value();
    }
    if (!m_queued.contains(path)) {
        m_queued.insert(path);
        m_pool.start([this, path] {
            const int64_t length = ClipLengthMs(path);
            QMetaObject::invokeMethod(
                this, [this, path, length] { OnRead(path, length); }, Qt::QueuedConnection);
        });
    }
    return -1;
}

void CClipLengths::OnRead(const QString& path, int64_t lengthMs) {
    m_queued.remove(path);
    m_lengths.insert(path, lengthMs);
    emit Ready(path);
}
