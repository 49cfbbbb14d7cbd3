#include "app/OmbrelixView.h"

#include "app/ChildFrame.h"
#include "app/MainFrame.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "settings_ui/ChangeReadout.h"

#include <QFontMetrics>
#include <QImage>
#include <QMdiArea>
#include <QPainter>
#include <algorithm>
#include <cstdlib>

namespace {
constexpr int OverlayHeight = 9;
constexpr int OverlayWidth = 9;
constexpr int OverlayWeight = 900;
const QColor OverlayColour(0, 255, 0);
const QColor FailureColour(255, 0, 0);
// A failure wraps over at most this many overlay lines; the rest loses its start.
constexpr int MaxLinesPerFailure = 3;

} // namespace

namespace {

// The selected window of a frame of width x height, in displayed coordinates. Corners in
// any order and at any 32-bit value; the part outside the frame is cut off, and a window
// with nothing inside the frame (flat, empty, outside) stands for the whole frame.
QRect FrameWindow(const CCameraSettings& settings, int width, int height) {
    const auto clampTo = [](int32_t value, int limit) {
        return static_cast<int>(std::clamp<int64_t>(value, 0, limit));
    };
    const int left = clampTo(std::min(settings.m_nWindowX0, settings.m_nWindowX1), width);
    const int right = clampTo(std::max(settings.m_nWindowX0, settings.m_nWindowX1), width);
    const int top = clampTo(std::min(settings.m_nWindowY0, settings.m_nWindowY1), height);
    const int bottom = clampTo(std::max(settings.m_nWindowY0, settings.m_nWindowY1), height);
    if (left == right || top == bottom) {
        return QRect(0, 0, width, height);
    }
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// Lines of overlay text in colour, the first with its top-left corner at (0, top).
void DrawOverlayLines(QPainter& painter, const QStringList& lines, const QColor& colour, int top) {
    const QFont font = OverlayFont();
    const QFontMetrics metrics(font);
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    painter.setBackgroundMode(Qt::TransparentMode);
    for (const QString& line : lines) {
        painter.drawText(QRect(QPoint(0, top), metrics.size(Qt::TextSingleLine, line)),
                         Qt::AlignLeft | Qt::AlignTop, line);
        top += metrics.height();
    }
    painter.restore();
}

} // namespace

QFont OverlayFont() {
    QFont font(QStringLiteral("Roman"));
    font.setPixelSize(OverlayHeight);
    font.setWeight(static_cast<QFont::Weight>(OverlayWeight));
    font.setStyleStrategy(QFont::NoAntialias);
    // The characters are as wide as they are high: stretch the face to that width.
    const int normalWidth = QFontMetrics(font).averageCharWidth();
    if (normalWidth > 0) {
        font.setStretch(std::clamp(OverlayWidth * 100 / normalWidth, 1, 4000));
    }
    return font;
}

bool DrawCameraPicture(QPainter& painter, const QRect& target, const BITMAPINFOHEADER* pInfo,
                       const uint8_t* pBits, const CCameraSettings& settings) {
    if (!pInfo || !pBits) {
        return false;
    }
    const int width = pInfo->biWidth;
    const int height = pInfo->biHeight == INT32_MIN ? 0 : std::abs(pInfo->biHeight);
    const bool bottomUp = pInfo->biHeight > 0;
    QImage::Format format;
    int bytesPerPixel;
    if (pInfo->biBitCount == 24) {
        format = QImage::Format_BGR888;
        bytesPerPixel = 3;
    } else if (pInfo->biBitCount == 16) {
        format = QImage::Format_RGB555;
        bytesPerPixel = 2;
    } else {
        return false;
    }
    // The caller's buffer holds the whole picture (the engine sizes it from the frame).
    if (width <= 0 || height <= 0) {
        return false;
    }
    // Wraps the pixels in place; the image never outlives this call.
    const QImage image(pBits, width, height, width * bytesPerPixel, format);

    // The window's corners are in displayed coordinates (row 0 at the top).
    const QRect window = FrameWindow(settings, width, height);
    QRect source = window;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (bottomUp) {
        // Stored row r is displayed row height - 1 - r: mirror the source rectangle and
        // let the painter flip the picture instead of copying it.
        source.moveTop(height - window.top() - window.height());
        painter.translate(0, 2 * target.top() + target.height());
        painter.scale(1, -1);
    }
    painter.drawImage(QRectF(target), image, QRectF(source));
    painter.restore();
    return true;
}

QString OverlayText(const std::tm& local) {
    return QString::asprintf("%02d:%02d:%02d - %02d-%02d-%04d", local.tm_hour, local.tm_min,
                             local.tm_sec, local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
}

void DrawTimeOverlay(QPainter& painter, const std::tm& local) {
    DrawOverlayLines(painter, {OverlayText(local)}, OverlayColour, 0);
}

QStringList WrapOverlayText(const QString& text, int width, int maxLines) {
    const QFontMetrics metrics(OverlayFont());
    QStringList lines;
    QString rest = text;
    while (!rest.isEmpty() && lines.size() < maxLines - 1 &&
           metrics.horizontalAdvance(rest) > width) {
        // The longest head that fits, broken after a blank where there is one.
        int fit = 1;
        while (fit < rest.size() && metrics.horizontalAdvance(rest.left(fit + 1)) <= width) {
            ++fit;
        }
        const int blank = rest.lastIndexOf(QLatin1Char(' '), fit);
        const int cut = blank > 0 ? blank + 1 : fit;
        lines.append(rest.left(cut).trimmed());
        rest = rest.mid(cut);
    }
    if (!rest.isEmpty()) {
        // What still does not fit keeps its end, where the reason is.
        lines.append(metrics.elidedText(rest, Qt::ElideLeft, width));
    }
    return lines;
}

void DrawFailureOverlay(QPainter& painter, const std::vector<std::string>& lines, int width) {
    QStringList texts;
    for (const std::string& line : lines) {
        texts.append(WrapOverlayText(QString::fromStdString(line), width, MaxLinesPerFailure));
    }
    DrawOverlayLines(painter, texts, FailureColour, QFontMetrics(OverlayFont()).height());
}

COmbrelixView::COmbrelixView(std::shared_ptr<COmbrelixDoc> pDocument, const IClock& clock,
                             QWidget* parent)
    : QWidget(parent), m_clock(clock),
      m_messages(this, [this](const CDiagnostic& diagnostic) { OnDiagnostic(diagnostic); }),
      m_pDocument(std::move(pDocument)) {
    // Every drawing covers the whole view: no background erase, no flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

COmbrelixView::~COmbrelixView() {
    if (m_pRun) {
        m_pRun->Leave(this);
    }
}

void COmbrelixView::OnActivateFrame(bool bActivate, CChildFrame* pFrame) {
    if (!bActivate || m_pMainFrame || !pFrame) {
        return;
    }
    m_pMainFrame =
        qobject_cast<CMainFrame*>(pFrame->mdiArea() ? pFrame->mdiArea()->window() : nullptr);
    if (!m_pMainFrame) {
        return;
    }
    m_pChildFrame = pFrame;
    m_pChildFrame->SetActiveView(this);
    m_pRun = m_pMainFrame->CameraRuns().Join(m_pDocument, this);
}

void COmbrelixView::SettingsChanged() {
    if (m_pRun) {
        m_pRun->Camera()->SetSettings(std::make_shared<const CCameraSettings>(*m_pDocument));
    }
}

void COmbrelixView::OnDiagnostic(const CDiagnostic& diagnostic) {
    if (m_failures.Apply(diagnostic)) {
        // The whole texts on hover, as plain text whatever they hold.
        QStringList texts;
        for (const std::string& line : m_failures.Descriptions()) {
            texts.append(QString::fromStdString(line).toHtmlEscaped());
        }
        setToolTip(texts.isEmpty() ? QString()
                                   : QStringLiteral("<qt>") + texts.join(QStringLiteral("<br>")) +
                                         QStringLiteral("</qt>"));
        update();
    }
    emit diagnosticReported(diagnostic);
}

void COmbrelixView::paintEvent(QPaintEvent*) {
    const ShownFramePtr pFrame = LastFrame();
    if (!pFrame) {
        return;
    }
    QPainter painter(this);
    if (!DrawCameraPicture(painter, rect(), &pFrame->info, pFrame->bits.data(), *m_pDocument)) {
        painter.fillRect(rect(), Qt::black); // no stale picture under the overlay
    }
    DrawTimeOverlay(painter, m_clock.LocalTime(m_clock.Now()));
    DrawFailureOverlay(painter, m_failures.Descriptions(), width());
    DrawChangeReadout(painter, rect(), OverlayFont(), *pFrame);
}
