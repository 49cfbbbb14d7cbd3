#include "settings_ui/FramePreview.h"

#include "platform/FrameFormat.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>

FramePtr SheetFrame(IVideoSources* pSources) {
    const int source = pSources->SheetSource();
    if (source < 0 || source >= pSources->SourceCount()) {
        return nullptr;
    }
    FramePtr frame = pSources->LatestFrame(source);
    // Drawing wraps the pixels as a whole picture: a frame must hold all of them.
    if (frame && FramePixelBytes(frame->Info()) > frame->BitsSize()) {
        return nullptr;
    }
    return frame;
}

void DrawBottomUpFrame(QPainter& painter, const QRect& target, const BITMAPINFOHEADER& info,
                       const uint8_t* pBits, const QRect& source) {
    QImage::Format format = QImage::Format_Invalid;
    if (info.biBitCount == 24) {
        format = QImage::Format_BGR888;
    } else if (info.biBitCount == 16) {
        format = QImage::Format_RGB555;
    }
    const int width = info.biWidth;
    const int height = info.biHeight;
    const QRect area = source.normalized() & QRect(0, 0, width, height);
    if (format == QImage::Format_Invalid || width <= 0 || height <= 0 || area.isEmpty() ||
        target.isEmpty()) {
        return;
    }
    const qsizetype stride = qsizetype(width) * info.biBitCount / 8;
    const QImage image(pBits, width, height, stride, format);
    // Image row 0 is the bottom row of the picture: take the matching rows and draw them
    // upside down.
    const QRect rows(area.x(), height - area.y() - area.height(), area.width(), area.height());
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(target.left(), target.top() + target.height());
    painter.scale(1, -1);
    painter.drawImage(QRectF(0, 0, target.width(), target.height()), image, rows);
    painter.restore();
}

CFramePreview::CFramePreview(const QSize& size, DrawFunction draw, QWidget* parent)
    : QWidget(parent), m_fnDraw(std::move(draw)) {
    setFixedSize(size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QRect CFramePreview::AreaIn(const QWidget* page) const {
    return QRect(mapTo(page, QPoint(0, 0)), size());
}

void CFramePreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_fnDraw(painter);
}
