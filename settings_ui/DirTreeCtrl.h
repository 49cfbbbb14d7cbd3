#pragma once

#include <QFileIconProvider>
#include <QStringList>
#include <QTreeWidget>

class QLineEdit;

// Picker modes: 1 lists directories only; any other value lists directories and files.
constexpr int PickDirectory = 1;
constexpr int PickProgram = 0;

// The tree of the picker: "Drives" (the root of every mounted file system) and the
// desktop folder, each directory listed when it is expanded and emptied again when it
// is collapsed. A mouse click writes the clicked item's path into the picker's edit.
class CDirTreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    CDirTreeCtrl(int nMode, QLineEdit* pPathEdit, QWidget* parent);

    // Rebuilds the two root items, each with a placeholder child.
    void FillRoot();
    // Expands the tree along path and selects its last item; stops with nothing selected
    // at the first part that matches no item.
    void SelectPath(const QString& path);
    // The path an item stands for: empty for "Drives" and placeholders; a collapsed
    // directory ends with the separator, a file or an expanded empty directory does not.
    QString ItemPath(const QTreeWidgetItem* pItem) const;

    QTreeWidgetItem* DrivesItem() const { return m_hDrives; }
    QTreeWidgetItem* DesktopItem() const { return m_hDesktop; }
    const QString& DesktopPath() const { return m_szDesktopPath; }
    static bool IsPlaceholder(const QTreeWidgetItem* pItem);

    // The root of every mounted, ready file system, "/" first, each once, each ending
    // with the separator.
    static QStringList DriveRoots();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void OnItemExpanded(QTreeWidgetItem* pItem);
    void OnItemCollapsed(QTreeWidgetItem* pItem);
    QTreeWidgetItem* AddItem(QTreeWidgetItem* pParent, const QString& text, const QIcon& icon,
                             bool bExpandable);
    static void AddPlaceholder(QTreeWidgetItem* pParent);
    static void DeleteChildren(QTreeWidgetItem* pItem);
    void ListDirectory(QTreeWidgetItem* pItem, const QString& path);
    QTreeWidgetItem* FindChild(QTreeWidgetItem* pParent, const QString& text) const;

    int m_nMode;
    QLineEdit* m_pPathEdit;
    QTreeWidgetItem* m_hDrives = nullptr;
    QTreeWidgetItem* m_hDesktop = nullptr;
    QString m_szDesktopPath;
    QStringList m_aDrives;
    QFileIconProvider m_iconProvider;
};
