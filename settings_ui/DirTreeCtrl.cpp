#include "settings_ui/DirTreeCtrl.h"

#include "camera/CameraSettings.h"

#include <QDir>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStandardPaths>
#include <QStorageInfo>

namespace {

const QChar Separator = QLatin1Char(PathSeparator);
constexpr int PlaceholderRole = Qt::UserRole + 1;

QString WithSeparator(const QString& path) {
    return path.endsWith(Separator) ? path : path + Separator;
}

} // namespace

CDirTreeCtrl::CDirTreeCtrl(int nMode, QLineEdit* pPathEdit, QWidget* parent)
    : QTreeWidget(parent), m_nMode(nMode), m_pPathEdit(pPathEdit) {
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QTreeWidget::itemExpanded, this, &CDirTreeCtrl::OnItemExpanded);
    connect(this, &QTreeWidget::itemCollapsed, this, &CDirTreeCtrl::OnItemCollapsed);
    FillRoot();
}

void CDirTreeCtrl::FillRoot() {
    clear();
    m_aDrives.clear();
    m_szDesktopPath = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);

    m_hDrives = AddItem(nullptr, tr("Drives"), m_iconProvider.icon(QFileIconProvider::Drive), true);
    const QFileInfo desktop(m_szDesktopPath);
    const QString desktopName = desktop.fileName().isEmpty() ? m_szDesktopPath : desktop.fileName();
    m_hDesktop =
        AddItem(nullptr, desktopName, m_iconProvider.icon(QFileIconProvider::Desktop), true);
}

QStringList CDirTreeCtrl::DriveRoots() {
    QStringList roots{QString(Separator)};
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady()) {
            continue;
        }
        const QString root = WithSeparator(volume.rootPath());
        if (!roots.contains(root)) {
            roots.append(root);
        }
    }
    return roots;
}

bool CDirTreeCtrl::IsPlaceholder(const QTreeWidgetItem* pItem) {
    return pItem->data(0, PlaceholderRole).toBool();
}

QTreeWidgetItem* CDirTreeCtrl::AddItem(QTreeWidgetItem* pParent, const QString& text,
                                       const QIcon& icon, bool bExpandable) {
    auto* pItem = new QTreeWidgetItem(QStringList{text});
    pItem->setIcon(0, icon);
    if (pParent) {
        pParent->addChild(pItem);
    } else {
        addTopLevelItem(pItem);
    }
    if (bExpandable) {
        AddPlaceholder(pItem);
    }
    return pItem;
}

void CDirTreeCtrl::AddPlaceholder(QTreeWidgetItem* pParent) {
    auto* pPlaceholder = new QTreeWidgetItem(QStringList{QString()});
    pPlaceholder->setData(0, PlaceholderRole, true);
    pParent->addChild(pPlaceholder);
}

void CDirTreeCtrl::DeleteChildren(QTreeWidgetItem* pItem) {
    qDeleteAll(pItem->takeChildren());
}

QString CDirTreeCtrl::ItemPath(const QTreeWidgetItem* pItem) const {
    if (!pItem || pItem == m_hDrives || IsPlaceholder(pItem)) {
        return QString();
    }
    QString path;
    const QTreeWidgetItem* pParent = pItem->parent();
    if (pItem == m_hDesktop) {
        // Without a known desktop folder the item stands for nothing (not for the root).
        if (m_szDesktopPath.isEmpty()) {
            return QString();
        }
        path = WithSeparator(m_szDesktopPath);
    } else if (pParent == m_hDrives) {
        path = m_aDrives.value(m_hDrives->indexOfChild(const_cast<QTreeWidgetItem*>(pItem)));
    } else if (pParent) {
        path = ItemPath(pParent);
        if (path.isEmpty()) {
            return path;
        }
        path = WithSeparator(path) + pItem->text(0) + Separator;
    } else {
        return QString();
    }
    // A root directory keeps its separator: without it there would be no path at all.
    if (pItem->childCount() == 0 && path.size() > 1) {
        path.chop(1);
    }
    return path;
}

void CDirTreeCtrl::OnItemExpanded(QTreeWidgetItem* pItem) {
    if (pItem == m_hDrives) {
        DeleteChildren(pItem);
        m_aDrives = DriveRoots();
        for (const QString& root : m_aDrives) {
            const QString text = root.size() > 1 ? root.chopped(1) : root;
            AddItem(pItem, text, m_iconProvider.icon(QFileInfo(root)), true);
        }
        return;
    }
    const QString path = ItemPath(pItem);
    if (path.isEmpty()) {
        return;
    }
    DeleteChildren(pItem);
    ListDirectory(pItem, path);
}

void CDirTreeCtrl::ListDirectory(QTreeWidgetItem* pItem, const QString& path) {
    const QDir dir(path);
    const QDir::SortFlags order = QDir::Name | QDir::IgnoreCase;
    const QDir::Filters every = QDir::Hidden | QDir::System;
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | every, order)) {
        AddItem(pItem, entry.fileName(), m_iconProvider.icon(entry), true);
    }
    if (m_nMode == PickDirectory) {
        return;
    }
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | every, order)) {
        AddItem(pItem, entry.fileName(), m_iconProvider.icon(entry), false);
    }
}

void CDirTreeCtrl::OnItemCollapsed(QTreeWidgetItem* pItem) {
    DeleteChildren(pItem);
    AddPlaceholder(pItem);
}

void CDirTreeCtrl::mousePressEvent(QMouseEvent* event) {
    QTreeWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton || !m_pPathEdit) {
        return;
    }
    const QList<QTreeWidgetItem*> selected = selectedItems();
    const QString path = selected.isEmpty() ? QString() : ItemPath(selected.first());
    if (!path.isEmpty()) {
        m_pPathEdit->setText(path);
    }
}

QTreeWidgetItem* CDirTreeCtrl::FindChild(QTreeWidgetItem* pParent, const QString& text) const {
    QTreeWidgetItem* pFolded = nullptr;
    for (int i = 0; i < pParent->childCount(); ++i) {
        QTreeWidgetItem* pChild = pParent->child(i);
        if (IsPlaceholder(pChild)) {
            continue;
        }
        // An exact match wins over one that differs only in case: both can exist here.
        if (pChild->text(0) == text) {
            return pChild;
        }
        if (!pFolded && pChild->text(0).compare(text, Qt::CaseInsensitive) == 0) {
            pFolded = pChild;
        }
    }
    return pFolded;
}

void CDirTreeCtrl::SelectPath(const QString& path) {
    clearSelection();
    setCurrentItem(nullptr, 0, QItemSelectionModel::NoUpdate);
    m_hDrives->setExpanded(true);
    if (path.isEmpty()) {
        return;
    }

    // The first part is the drive: the longest mounted root that starts the path (on a
    // part boundary, case-insensitively). The rest is split at separators; empty parts
    // (a trailing or doubled separator) are skipped.
    int nDrive = -1;
    for (int i = 0; i < m_aDrives.size(); ++i) {
        const QString& root = m_aDrives[i];
        const bool bMatches = path.startsWith(root, Qt::CaseInsensitive) ||
                              WithSeparator(path).compare(root, Qt::CaseInsensitive) == 0;
        if (bMatches && (nDrive < 0 || root.size() > m_aDrives[nDrive].size())) {
            nDrive = i;
        }
    }
    if (nDrive < 0 || nDrive >= m_hDrives->childCount()) {
        return;
    }
    QTreeWidgetItem* pFound = m_hDrives->child(nDrive);
    pFound->setExpanded(true);
    const QStringList parts =
        path.mid(m_aDrives[nDrive].size()).split(Separator, Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        pFound = FindChild(pFound, part);
        if (!pFound) {
            return;
        }
        pFound->setExpanded(true);
    }
    setCurrentItem(pFound);
    scrollToItem(pFound);
}
