#include "browser/PeriodListModel.h"

#include "browser/ThumbnailCache.h"
#include "detect/ObjectCheck.h"

#include <QPainter>
#include <algorithm>
#include <climits>

namespace {

constexpr QColor PlaceholderColour{48, 48, 64};
constexpr QColor PlaceholderTextColour{200, 200, 200};

QPixmap Placeholder(const QString& text) {
    QPixmap pixmap(ThumbnailWidth, ThumbnailHeight);
    pixmap.fill(PlaceholderColour);
    QPainter painter(&pixmap);
    painter.setPen(PlaceholderTextColour);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, text);
    return pixmap;
}

} // namespace

CPeriodListModel::CPeriodListModel(const CEventNames& names, CThumbnailCache* pThumbnails,
                                   QObject* parent)
    : QAbstractListModel(parent), m_names(names), m_pThumbnails(pThumbnails),
      m_loading(Placeholder(QStringLiteral("…"))),
      m_noPicture(Placeholder(QStringLiteral("no picture"))) {
    connect(m_pThumbnails, &CThumbnailCache::Ready, this, &CPeriodListModel::OnThumbnailReady);
}

int CPeriodListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_aRows.size());
}

std::pair<int32_t, int32_t> CPeriodListModel::Range(int row) const {
    const CPeriodRecord& period = Record(row);
    if (!period.Open()) {
        return {period.nNumber, period.nLastEvent};
    }
    // A period going on holds every event up to the next period's first.
    int32_t next = INT32_MAX;
    for (const CPeriodRecord& other : m_aPeriods) {
        if (other.nNumber > period.nNumber) {
            next = std::min(next, other.nNumber - 1);
        }
    }
    return {period.nNumber, next};
}

int CPeriodListModel::EventsOf(int row) const {
    const auto [first, last] = Range(row);
    return static_cast<int>(
        std::count_if(m_aEvents.begin(), m_aEvents.end(), [&](const CEventRecord& event) {
            return event.nSequence >= first && event.nSequence <= last;
        }));
}

QStringList CPeriodListModel::LabelsOf(int row) const {
    const CPeriodRecord& period = Record(row);
    QStringList labels;
    for (const std::string& label : period.aLabels) {
        labels << QString::fromStdString(label);
    }
    if (!period.Open()) {
        return labels;
    }
    // A period going on: what the check found in its events so far, oldest first.
    const auto [first, last] = Range(row);
    const std::vector<std::string>& classes = CocoClasses();
    for (auto event = m_aEvents.rbegin(); event != m_aEvents.rend(); ++event) {
        if (event->nSequence >= first && event->nSequence <= last && event->nLabel >= 0 &&
            size_t(event->nLabel) < classes.size()) {
            const QString label = QString::fromStdString(classes[size_t(event->nLabel)]);
            if (!labels.contains(label)) {
                labels << label;
            }
        }
    }
    return labels;
}

QPixmap CPeriodListModel::Decoration(const CPeriodRecord& period) const {
    const auto files = m_files.find(period.nNumber);
    const uint8_t source = files == m_files.end() ? 0 : CEventNames::ThumbnailSource(files->second);
    if (source == 0) {
        return m_noPicture;
    }
    const QString path = QString::fromStdString(m_names.Path(period.nNumber, source));
    const QPixmap thumbnail = m_pThumbnails->Thumbnail(path);
    if (!thumbnail.isNull()) {
        return thumbnail;
    }
    if (m_pThumbnails->Failed(path)) {
        return m_noPicture;
    }
    m_asked.insert(path, period.nNumber);
    return m_loading;
}

QVariant CPeriodListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const CPeriodRecord& period = Record(index.row());
    switch (role) {
    case Qt::DisplayRole: {
        const int events = period.Open() ? EventsOf(index.row()) : period.nEvents;
        QString text = QStringLiteral("Period #%1, %2 %3")
                           .arg(period.nNumber)
                           .arg(events)
                           .arg(events == 1 ? QStringLiteral("event") : QStringLiteral("events"));
        if (period.nLocalStart != 0) {
            text += QLatin1Char('\n') + CEventListModel::TimeText(period.nLocalStart);
        }
        if (period.Open()) {
            text += QStringLiteral("\ngoing on");
        } else if (period.nLocalStart != 0) {
            text += QStringLiteral("\nfor %1")
                        .arg(CEventListModel::LengthText((period.nLocalEnd - period.nLocalStart) *
                                                         1000));
        }
        if (const QStringList labels = LabelsOf(index.row()); !labels.isEmpty()) {
            text += QLatin1Char('\n') + labels.join(QStringLiteral(", "));
        }
        return text;
    }
    case Qt::DecorationRole:
        return Decoration(period);
    case NumberRole:
        return period.nNumber;
    case LastEventRole:
        return Range(index.row()).second;
    case EventsRole:
        return EventsOf(index.row());
    default:
        return {};
    }
}

void CPeriodListModel::SetPeriods(const std::vector<CPeriodRecord>& periods) {
    if (periods == m_aPeriods) {
        return;
    }
    m_aPeriods = periods;
    Refill();
}

void CPeriodListModel::SetEvents(const std::vector<CEventRecord>& events) {
    m_aEvents = events;
    m_files.clear();
    for (const CEventRecord& event : events) {
        m_files[event.nSequence] = event.nFiles;
    }
    if (!m_aRows.empty()) {
        emit dataChanged(index(0), index(rowCount() - 1));
    }
}

void CPeriodListModel::SetDayFilter(int64_t day) {
    m_nDay = day;
    Refill();
}

void CPeriodListModel::Refill() {
    beginResetModel();
    m_aRows.clear();
    std::copy_if(m_aPeriods.begin(), m_aPeriods.end(), std::back_inserter(m_aRows),
                 [this](const CPeriodRecord& period) {
                     return m_nDay == AllDays || period.nLocalStart / SecondsPerDay == m_nDay;
                 });
    endResetModel();
}

void CPeriodListModel::OnThumbnailReady(const QString& path) {
    const auto asked = m_asked.constFind(path);
    if (asked == m_asked.constEnd()) {
        return;
    }
    const int32_t number = asked.value();
    m_asked.erase(asked);
    for (size_t row = 0; row < m_aRows.size(); ++row) {
        if (m_aRows[row].nNumber == number) {
            const QModelIndex changed = index(static_cast<int>(row));
            emit dataChanged(changed, changed, {Qt::DecorationRole});
        }
    }
}
