#include "browser/EventListModel.h"

#include "browser/ClipLengths.h"
#include "browser/ThumbnailCache.h"
#include "detect/ObjectCheck.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <algorithm>
#include <map>

namespace {

// More separate runs of change than this and the rows are reset in one go instead.
constexpr size_t MaxMergeRuns = 64;
constexpr QColor PlaceholderColour{64, 64, 64};
constexpr QColor PlaceholderTextColour{200, 200, 200};
// The clip mark: a film glyph and the length, white on a dark band in the bottom-left corner.
constexpr QColor ClipMarkBackground{0, 0, 0, 190};
constexpr QColor ClipMarkColour{255, 255, 255};
constexpr int ClipMarkHeight = 18;
constexpr int ClipMarkMargin = 3;
constexpr int FilmWidth = 16;
constexpr int FilmHeight = 12;
constexpr int FilmHoles = 3;
constexpr qsizetype MarkedBytes = 8 << 20;
// The kept mark: a white pin on a gold disc in the top-right corner.
constexpr QColor KeptMarkBackground{218, 165, 32};
constexpr QColor KeptMarkColour{255, 255, 255};
constexpr int KeptMarkSize = 18;
constexpr int KeptMarkMargin = 3;
constexpr int64_t MsPerSecond = 1000;
constexpr int64_t SecondsPerMinute = 60;
constexpr int64_t SecondsPerHour = 3600;

QPixmap Placeholder(const QString& text) {
    QPixmap pixmap(ThumbnailWidth, ThumbnailHeight);
    pixmap.fill(PlaceholderColour);
    QPainter painter(&pixmap);
    painter.setPen(PlaceholderTextColour);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, text);
    return pixmap;
}

QString CauseText(EEventCause cause) {
    switch (cause) {
    case EEventCause::Motion:
        return QStringLiteral("motion");
    case EEventCause::Capture:
        return QStringLiteral("capture");
    case EEventCause::Unknown:
        break;
    }
    return {};
}

QDateTime LocalDateTime(int64_t localTime) {
    return QDateTime::fromSecsSinceEpoch(localTime, Qt::UTC);
}

bool Newer(const CEventRecord& a, const CEventRecord& b) {
    return a.nSequence > b.nSequence;
}

// How many runs of removed, inserted or changed rows turn rows into next.
size_t CountRuns(const std::vector<CEventRecord>& rows, const std::vector<CEventRecord>& next) {
    size_t runs = 0;
    int last = 0; // 0 none, 1 removed, 2 inserted, 3 changed
    size_t i = 0, j = 0;
    while (i < rows.size() || j < next.size()) {
        int kind = 0;
        if (j == next.size() || (i < rows.size() && Newer(rows[i], next[j]))) {
            kind = 1;
            ++i;
        } else if (i == rows.size() || Newer(next[j], rows[i])) {
            kind = 2;
            ++j;
        } else {
            kind = rows[i] == next[j] ? 0 : 3;
            ++i;
            ++j;
        }
        runs += kind != 0 && kind != last ? 1 : 0;
        last = kind;
    }
    return runs;
}

} // namespace

CEventListModel::CEventListModel(const CEventNames& names, CThumbnailCache* pThumbnails,
                                 QObject* parent)
    : QAbstractListModel(parent), m_names(names), m_pThumbnails(pThumbnails),
      m_loading(Placeholder(QStringLiteral("…"))),
      m_noPicture(Placeholder(QStringLiteral("no picture"))),
      m_clipOnly(Placeholder(QStringLiteral("clip"))), m_pClipLengths(new CClipLengths(this)),
      m_marked(MarkedBytes) {
    connect(m_pThumbnails, &CThumbnailCache::Ready, this, &CEventListModel::OnThumbnailReady);
    connect(m_pClipLengths, &CClipLengths::Ready, this, &CEventListModel::OnThumbnailReady);
}

int CEventListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_aRows.size());
}

QString CEventListModel::TimeText(int64_t localTime) {
    return LocalDateTime(localTime).toString(QStringLiteral("hh:mm:ss - MM-dd-yyyy"));
}

QString CEventListModel::DayText(int64_t day) {
    return LocalDateTime(day * SecondsPerDay).toString(QStringLiteral("MM-dd-yyyy"));
}

QString CEventListModel::LengthText(int64_t lengthMs) {
    const int64_t seconds = lengthMs / MsPerSecond;
    const int64_t hours = seconds / SecondsPerHour;
    const int64_t minutes = seconds % SecondsPerHour / SecondsPerMinute;
    const QString rest =
        QStringLiteral("%1").arg(seconds % SecondsPerMinute, 2, 10, QLatin1Char('0'));
    if (hours > 0) {
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(rest);
    }
    return QStringLiteral("%1:%2").arg(minutes).arg(rest);
}

QString CEventListModel::LabelText(const CEventRecord& event) {
    const std::vector<std::string>& classes = CocoClasses();
    if (event.nLabel < 0 || size_t(event.nLabel) >= classes.size()) {
        return {};
    }
    return QStringLiteral("%1 %2 %")
        .arg(QString::fromStdString(classes[size_t(event.nLabel)]))
        .arg(event.nScore);
}

int64_t CEventListModel::ClipLength(const CEventRecord& event) const {
    if ((event.nFiles & EventFile::Clip) == 0) {
        return -1;
    }
    const QString clip = QString::fromStdString(m_names.Path(event.nSequence, EventFile::Clip));
    const int64_t length = m_pClipLengths->LengthMs(clip);
    if (length < 0) {
        m_asked.insert(clip, event.nSequence);
    }
    return length;
}

QPixmap CEventListModel::WithClipMark(const CEventRecord& event, const QPixmap& base) const {
    const int64_t length = ClipLength(event);
    if (const CMarked* marked = m_marked.object(event.nSequence);
        marked && marked->nBaseKey == base.cacheKey() && marked->nLengthMs == length) {
        return marked->pixmap;
    }
    QPixmap pixmap = base;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QString text = length >= 0 ? LengthText(length) : QString();
    const int textWidth = text.isEmpty() ? 0 : painter.fontMetrics().horizontalAdvance(text) + 4;
    const QRect band(0, pixmap.height() - ClipMarkHeight,
                     ClipMarkMargin * 2 + FilmWidth + textWidth, ClipMarkHeight);
    painter.fillRect(band, ClipMarkBackground);
    // The film glyph: a frame with sprocket holes along its top and bottom edges.
    const QRect film(band.left() + ClipMarkMargin, band.center().y() - FilmHeight / 2 + 1,
                     FilmWidth, FilmHeight);
    painter.fillRect(film, ClipMarkColour);
    const int hole = FilmWidth / (FilmHoles * 2);
    for (int k = 0; k < FilmHoles; ++k) {
        const int x = film.left() + hole / 2 + k * 2 * hole + hole / 2;
        painter.fillRect(QRect(x, film.top() + 1, hole, 2), ClipMarkBackground);
        painter.fillRect(QRect(x, film.bottom() - 2, hole, 2), ClipMarkBackground);
    }
    painter.setPen(ClipMarkColour);
    painter.drawText(QRect(film.right() + 4, band.top(), textWidth, band.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text);
    painter.end();
    const qsizetype bytes = qsizetype(pixmap.width()) * pixmap.height() * pixmap.depth() / 8;
    m_marked.insert(event.nSequence, new CMarked{base.cacheKey(), length, pixmap}, bytes);
    return pixmap;
}

QPixmap CEventListModel::WithKeptMark(const QPixmap& base) {
    QPixmap pixmap = base;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(pixmap.width() - KeptMarkSize - KeptMarkMargin, KeptMarkMargin, KeptMarkSize,
                      KeptMarkSize);
    painter.setPen(Qt::NoPen);
    painter.setBrush(KeptMarkBackground);
    painter.drawEllipse(disc);
    // The pin: a round head on a short needle.
    const QPointF centre = disc.center();
    const qreal unit = KeptMarkSize / 6.0;
    painter.setBrush(KeptMarkColour);
    painter.drawEllipse(QPointF(centre.x(), centre.y() - unit * 0.7), unit * 1.3, unit * 1.3);
    painter.setPen(QPen(KeptMarkColour, unit * 0.6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(centre.x(), centre.y()), QPointF(centre.x(), centre.y() + unit * 2.2));
    painter.end();
    return pixmap;
}

QPixmap CEventListModel::Decoration(const CEventRecord& event) const {
    const uint8_t source = CEventNames::ThumbnailSource(event.nFiles);
    if (source == 0) {
        return m_noPicture;
    }
    const QString path = QString::fromStdString(m_names.Path(event.nSequence, source));
    const QPixmap thumbnail = m_pThumbnails->Thumbnail(path);
    if (!thumbnail.isNull()) {
        return thumbnail;
    }
    if (m_pThumbnails->Failed(path)) {
        return source == EventFile::Clip ? m_clipOnly : m_noPicture;
    }
    m_asked.insert(path, event.nSequence);
    return m_loading;
}

QVariant CEventListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const CEventRecord& event = Record(index.row());
    switch (role) {
    case Qt::DisplayRole: {
        QString text = QStringLiteral("#%1 %2").arg(event.nSequence).arg(CauseText(event.eCause));
        if ((event.nFiles & EventFile::Clip) != 0) {
            const int64_t length = ClipLength(event);
            text += length >= 0 ? QStringLiteral(", clip %1").arg(LengthText(length))
                                : QStringLiteral(", clip");
        }
        if (event.bKept) {
            text += QStringLiteral(", kept");
        }
        if (event.nLocalTime != 0) {
            text += QLatin1Char('\n') + TimeText(event.nLocalTime);
        }
        if (const QString label = LabelText(event); !label.isEmpty()) {
            text += QLatin1Char('\n') + label;
        }
        return text;
    }
    case Qt::DecorationRole: {
        const QPixmap base = Decoration(event);
        const QPixmap marked =
            (event.nFiles & EventFile::Clip) != 0 ? WithClipMark(event, base) : base;
        return event.bKept ? WithKeptMark(marked) : marked;
    }
    case KeptRole:
        return event.bKept;
    case Qt::ToolTipRole:
        // A tooltip that looks like markup is read as markup: the name is given as the
        // paragraph of plain text it is.
        return Qt::convertFromPlainText(QString::fromStdString(m_names.Stem(event.nSequence)));
    case SequenceRole:
        return event.nSequence;
    case LocalTimeRole:
        return static_cast<qint64>(event.nLocalTime);
    case CauseRole:
        return static_cast<int>(event.eCause);
    case OpenPathRole:
        return QString::fromStdString(
            m_names.Path(event.nSequence, CEventNames::FileToOpen(event.nFiles)));
    case ThumbnailPathRole:
        return QString::fromStdString(
            m_names.Path(event.nSequence, CEventNames::ThumbnailSource(event.nFiles)));
    case PicturePathRole:
        return QString::fromStdString(
            m_names.Path(event.nSequence, CEventNames::Picture(event.nFiles)));
    case ClipPathRole:
        return QString::fromStdString(
            m_names.Path(event.nSequence, event.nFiles & EventFile::Clip));
    case ClipLengthRole:
        return static_cast<qint64>(ClipLength(event));
    case LabelRole:
        return LabelText(event);
    default:
        return {};
    }
}

bool CEventListModel::Shown(const CEventRecord& event) const {
    return (m_nDay == AllDays || event.nLocalTime / SecondsPerDay == m_nDay) &&
           (!m_bFilesOnly || event.nFiles != 0) && event.nSequence >= m_range.first &&
           event.nSequence <= m_range.second;
}

std::vector<CEventRecord> CEventListModel::ShownEvents() const {
    std::vector<CEventRecord> shown;
    shown.reserve(m_aEvents.size());
    std::copy_if(m_aEvents.begin(), m_aEvents.end(), std::back_inserter(shown),
                 [this](const CEventRecord& event) { return Shown(event); });
    return shown;
}

void CEventListModel::SetEvents(const std::vector<CEventRecord>& events) {
    m_aEvents = events;
    std::vector<CEventRecord> next = ShownEvents();
    int waiting = 0;
    if (m_bHold && !m_aRows.empty()) {
        // Newest first: the waiting ones are the front of the list.
        const int32_t newest = m_aRows.front().nSequence;
        const auto first = std::find_if(next.begin(), next.end(), [newest](const CEventRecord& e) {
            return e.nSequence <= newest;
        });
        waiting = static_cast<int>(first - next.begin());
        next.erase(next.begin(), first);
    }
    MergeRows(std::move(next));
    SetWaiting(waiting);
    if (UpdateDays()) {
        emit DaysChanged();
    }
}

void CEventListModel::SetDayFilter(int64_t day) {
    m_nDay = day;
    beginResetModel();
    m_aRows = ShownEvents();
    endResetModel();
    SetWaiting(0);
}

void CEventListModel::SetFilesOnly(bool bFilesOnly) {
    m_bFilesOnly = bFilesOnly;
    beginResetModel();
    m_aRows = ShownEvents();
    endResetModel();
    SetWaiting(0);
}

void CEventListModel::SetRange(int32_t first, int32_t last) {
    m_range = {first, last};
    beginResetModel();
    m_aRows = ShownEvents();
    endResetModel();
    SetWaiting(0);
}

void CEventListModel::SetHold(bool bHold) {
    if (bHold == m_bHold) {
        return;
    }
    m_bHold = bHold;
    if (!bHold) {
        MergeRows(ShownEvents());
        SetWaiting(0);
    }
}

void CEventListModel::SetWaiting(int waiting) {
    if (waiting != m_nWaiting) {
        m_nWaiting = waiting;
        emit WaitingChanged(waiting);
    }
}

bool CEventListModel::UpdateDays() {
    std::map<int64_t, int> counts;
    for (const CEventRecord& event : m_aEvents) {
        if (event.nLocalTime != 0) {
            ++counts[event.nLocalTime / SecondsPerDay];
        }
    }
    std::vector<std::pair<int64_t, int>> days(counts.rbegin(), counts.rend());
    const bool changed = days != m_aDays;
    m_aDays = std::move(days);
    return changed;
}

void CEventListModel::MergeRows(std::vector<CEventRecord> next) {
    if (CountRuns(m_aRows, next) > MaxMergeRuns) {
        beginResetModel();
        m_aRows = std::move(next);
        endResetModel();
        return;
    }
    size_t i = 0, j = 0;
    while (i < m_aRows.size() || j < next.size()) {
        if (j == next.size() || (i < m_aRows.size() && Newer(m_aRows[i], next[j]))) {
            size_t end = i;
            while (end < m_aRows.size() && (j == next.size() || Newer(m_aRows[end], next[j]))) {
                ++end;
            }
            beginRemoveRows({}, static_cast<int>(i), static_cast<int>(end) - 1);
            m_aRows.erase(m_aRows.begin() + i, m_aRows.begin() + end);
            endRemoveRows();
        } else if (i == m_aRows.size() || Newer(next[j], m_aRows[i])) {
            size_t end = j;
            while (end < next.size() && (i == m_aRows.size() || Newer(next[end], m_aRows[i]))) {
                ++end;
            }
            beginInsertRows({}, static_cast<int>(i), static_cast<int>(i + end - j) - 1);
            m_aRows.insert(m_aRows.begin() + i, next.begin() + j, next.begin() + end);
            endInsertRows();
            i += end - j;
            j = end;
        } else {
            if (!(m_aRows[i] == next[j])) {
                m_aRows[i] = next[j];
                const QModelIndex changed = index(static_cast<int>(i));
                emit dataChanged(changed, changed);
            }
            ++i;
            ++j;
        }
    }
}

int CEventListModel::RowOf(int32_t sequence) const {
    const auto at = std::lower_bound(
        m_aRows.begin(), m_aRows.end(), sequence,
        [](const CEventRecord& event, int32_t value) { return event.nSequence > value; });
    return at != m_aRows.end() && at->nSequence == sequence ? static_cast<int>(at - m_aRows.begin())
                                                            : -1;
}

void CEventListModel::OnThumbnailReady(const QString& path) {
    const auto asked = m_asked.constFind(path);
    if (asked == m_asked.constEnd()) {
        return;
    }
    const int row = RowOf(asked.value());
    m_asked.erase(asked);
    if (row >= 0) {
        const QModelIndex changed = index(row);
        emit dataChanged(changed, changed, {Qt::DecorationRole, Qt::DisplayRole});
    }
}
