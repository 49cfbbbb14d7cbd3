#include "PickerTestSupport.h"
#include "camera/CameraSettings.h"
#include "tests/TempDir.h"
#include "tests/settings_ui/SheetFixture.h"

#include "settings_ui/DirTreeCtrl.h"
#include "settings_ui/SelectionDlg.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStorageInfo>

#include <filesystem>
#include <gtest/gtest.h>

namespace {

QStringList ChildTexts(const QTreeWidgetItem* pItem) {
    QStringList texts;
    for (int i = 0; i < pItem->childCount(); ++i) {
        texts << pItem->child(i)->text(0);
    }
    return texts;
}

int CountItems(const QTreeWidgetItem* pItem) {
    int count = 1;
    for (int i = 0; i < pItem->childCount(); ++i) {
        count += CountItems(pItem->child(i));
    }
    return count;
}

int CountAll(const QTreeWidget& tree) {
    int count = 0;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        count += CountItems(tree.topLevelItem(i));
    }
    return count;
}

// A small tree on disk: two directories, three files (one hidden), one nested directory.
class PickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        fs::create_directories(m_dir.File("beta/Deeper"));
        fs::create_directories(m_dir.File("Alpha"));
        WriteWholeFile(m_dir.File("zeta.sh"), "#!/bin/sh\n");
        WriteWholeFile(m_dir.File("a.txt"), "a");
        WriteWholeFile(m_dir.File(".hidden"), "h");
        m_caller.setText(Root());
    }
    QString Root() const { return QString::fromStdString(m_dir.Path()); }

    CTempDir m_dir;
    QLineEdit m_caller;
};

} // namespace

TEST(PickerDrives, RootFirstEachOnceWithSeparator) {
    QStringList roots = CDirTreeCtrl::DriveRoots();
    ASSERT_FALSE(roots.isEmpty());
    EXPECT_EQ(roots.first(), "/");
    EXPECT_EQ(roots.removeDuplicates(), 0);
    for (const QString& root : roots) {
        EXPECT_TRUE(root.endsWith('/')) << root.toStdString();
    }
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady()) {
            const QString root = volume.rootPath();
            EXPECT_TRUE(roots.contains(root.endsWith('/') ? root : root + '/'))
                << root.toStdString();
        }
    }
}

TEST_F(PickerTest, TitleRootItemsAndStartingPathSelected) {
    CSelectionDlg directory(PickDirectory, &m_caller, nullptr);
    EXPECT_EQ(directory.windowTitle(), "Select Directory");
    QStringList captions;
    for (const QGroupBox* pGroup : directory.findChildren<QGroupBox*>()) {
        captions << pGroup->title();
    }
    EXPECT_EQ(captions, QStringList({" Directory Structure ", " Action "}));
    QStringList buttons;
    for (const QPushButton* pButton : directory.findChildren<QPushButton*>()) {
        buttons << pButton->text();
    }
    EXPECT_TRUE(buttons.contains("OK") && buttons.contains("Cancel"))
        << buttons.join(',').toStdString();
    EXPECT_EQ(directory.PathEdit()->text(), Root());
    CDirTreeCtrl* pTree = directory.Tree();
    ASSERT_EQ(pTree->topLevelItemCount(), 2);
    EXPECT_EQ(pTree->topLevelItem(0)->text(0), "Drives");
    EXPECT_EQ(pTree->topLevelItem(1), pTree->DesktopItem());
    EXPECT_EQ(pTree->ItemPath(pTree->DesktopItem()), pTree->DesktopPath() + "/");

    QTreeWidgetItem* pSelected = pTree->currentItem();
    ASSERT_NE(pSelected, nullptr);
    EXPECT_TRUE(pSelected->isSelected());
    EXPECT_EQ(pTree->ItemPath(pSelected), Root() + "/");

    CSelectionDlg program(PickProgram, &m_caller, nullptr);
    EXPECT_EQ(program.windowTitle(), "Select Program");
}

TEST_F(PickerTest, ListsDirectoriesOnlyOrDirectoriesThenFiles) {
    CSelectionDlg directory(PickDirectory, &m_caller, nullptr);
    QTreeWidgetItem* pRoot = directory.Tree()->currentItem();
    ASSERT_NE(pRoot, nullptr);
    EXPECT_EQ(ChildTexts(pRoot), QStringList({"Alpha", "beta"}));
    for (int i = 0; i < pRoot->childCount(); ++i) {
        // Each directory carries a placeholder so that it shows its expand button.
        ASSERT_EQ(pRoot->child(i)->childCount(), 1);
        EXPECT_TRUE(CDirTreeCtrl::IsPlaceholder(pRoot->child(i)->child(0)));
        EXPECT_EQ(directory.Tree()->ItemPath(pRoot->child(i)),
                  Root() + "/" + pRoot->child(i)->text(0) + "/");
    }

    CSelectionDlg program(PickProgram, &m_caller, nullptr);
    pRoot = program.Tree()->currentItem();
    ASSERT_NE(pRoot, nullptr);
    EXPECT_EQ(ChildTexts(pRoot), QStringList({"Alpha", "beta", ".hidden", "a.txt", "zeta.sh"}));
    QTreeWidgetItem* pFile = pRoot->child(4);
    EXPECT_EQ(pFile->childCount(), 0);
    EXPECT_EQ(program.Tree()->ItemPath(pFile), Root() + "/zeta.sh");
}

TEST_F(PickerTest, MouseClickWritesPathButDrivesPlaceholdersAndKeysDoNot) {
    CSelectionDlg picker(PickProgram, &m_caller, nullptr);
    picker.show();
    CDirTreeCtrl* pTree = picker.Tree();
    QLineEdit* pEdit = picker.PathEdit();
    QTreeWidgetItem* pRoot = pTree->currentItem();
    ASSERT_NE(pRoot, nullptr);
    ASSERT_EQ(ChildTexts(pRoot).value(1), "beta");
    QTreeWidgetItem* pBeta = pRoot->child(1);
    pEdit->setText("unchanged");

    ClickItem(pTree, pTree->DrivesItem());
    EXPECT_EQ(pEdit->text(), "unchanged");

    ClickItem(pTree, pBeta);
    EXPECT_EQ(pEdit->text(), Root() + "/beta/");

    // Show beta's placeholder without listing beta, then click it: its path is empty.
    pTree->blockSignals(true);
    pBeta->setExpanded(true);
    pTree->blockSignals(false);
    ASSERT_TRUE(CDirTreeCtrl::IsPlaceholder(pBeta->child(0)));
    ClickItem(pTree, pBeta->child(0));
    EXPECT_TRUE(pBeta->child(0)->isSelected());
    EXPECT_EQ(pEdit->text(), Root() + "/beta/");

    ClickItem(pTree, pRoot->child(3));
    EXPECT_EQ(pEdit->text(), Root() + "/a.txt");

    // Moving the selection with the keyboard does not write the path.
    pTree->setFocus();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(pTree, &down);
    EXPECT_EQ(pTree->currentItem(), pRoot->child(4));
    EXPECT_EQ(pEdit->text(), Root() + "/a.txt");
}

TEST_F(PickerTest, CollapseAndReexpandListsAfreshWithoutGrowing) {
    CSelectionDlg picker(PickProgram, &m_caller, nullptr);
    CDirTreeCtrl* pTree = picker.Tree();
    QTreeWidgetItem* pRoot = pTree->currentItem();
    ASSERT_NE(pRoot, nullptr);
    ASSERT_EQ(pRoot->childCount(), 5);

    pRoot->setExpanded(false);
    ASSERT_EQ(pRoot->childCount(), 1);
    EXPECT_TRUE(CDirTreeCtrl::IsPlaceholder(pRoot->child(0)));
    EXPECT_EQ(pTree->ItemPath(pRoot), Root() + "/");

    const int nBefore = CountAll(*pTree);
    for (int round = 0; round < 3; ++round) {
        pRoot->setExpanded(true);
        pRoot->setExpanded(false);
    }
    EXPECT_EQ(CountAll(*pTree), nBefore);

    WriteWholeFile(m_dir.File("new.bin"), "n");
    pRoot->setExpanded(true);
    EXPECT_EQ(ChildTexts(pRoot),
              QStringList({"Alpha", "beta", ".hidden", "a.txt", "new.bin", "zeta.sh"}));

    // An expanded directory without entries has no trailing separator.
    QTreeWidgetItem* pAlpha = pRoot->child(0);
    pAlpha->setExpanded(true);
    EXPECT_EQ(pAlpha->childCount(), 0);
    EXPECT_EQ(pTree->ItemPath(pAlpha), Root() + "/Alpha");
}

TEST_F(PickerTest, StartingPathMatchesCaseInsensitivelyOrStopsUnselected) {
    struct Case {
        QString path;
        QString selectedPath; // empty: nothing selected
    };
    const QList<Case> cases{
        {Root().toUpper() + "/BETA/deeper", Root() + "/beta/Deeper"},
        {Root() + "//beta/", Root() + "/beta/"},
        {Root() + "/beta/missing/Deeper", QString()},
        {"relative/path", QString()},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        m_caller.setText(c.path);
        CSelectionDlg picker(PickDirectory, &m_caller, nullptr);
        CDirTreeCtrl* pTree = picker.Tree();
        EXPECT_TRUE(pTree->DrivesItem()->isExpanded()) << c.path.toStdString();
        const QList<QTreeWidgetItem*> selected = pTree->selectedItems();
        if (c.selectedPath.isEmpty()) {
            EXPECT_TRUE(selected.isEmpty()) << c.path.toStdString();
        } else {
            ASSERT_EQ(selected.size(), 1) << c.path.toStdString();
            EXPECT_EQ(pTree->ItemPath(selected.first()), c.selectedPath);
        }
        EXPECT_EQ(picker.PathEdit()->text(), c.path);
    }

    // In program mode the starting path may name a file.
    m_caller.setText(Root() + "/A.TXT");
    CSelectionDlg program(PickProgram, &m_caller, nullptr);
    ASSERT_NE(program.Tree()->currentItem(), nullptr);
    EXPECT_EQ(program.Tree()->ItemPath(program.Tree()->currentItem()), Root() + "/a.txt");

    // The parts that matched stay expanded.
    m_caller.setText(Root() + "/beta/missing");
    CSelectionDlg picker(PickDirectory, &m_caller, nullptr);
    QList<QTreeWidgetItem*> beta =
        picker.Tree()->findItems("beta", Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(beta.size(), 1);
    EXPECT_TRUE(beta.first()->isExpanded());
    EXPECT_EQ(ChildTexts(beta.first()), QStringList({"Deeper"}));
}

TEST_F(PickerTest, OkCopiesPathIntoCallerCancelLeavesIt) {
    {
        CSelectionDlg picker(PickDirectory, &m_caller, nullptr);
        picker.PathEdit()->setText("/chosen/dir/");
        picker.reject();
        EXPECT_EQ(m_caller.text(), Root());
    }
    {
        CSelectionDlg picker(PickDirectory, &m_caller, nullptr);
        picker.PathEdit()->setText(QString(250, 'x'));
        picker.accept();
        EXPECT_EQ(picker.result(), QDialog::Accepted);
        EXPECT_EQ(m_caller.text(), QString(MaxTextLength, 'x'));
    }
}

TEST_F(PickerTest, EveryControlShowsWholeInsideThePicker) {
    m_caller.setText(Root() + "/beta");
    CSelectionDlg picker(PickProgram, &m_caller, nullptr);
    picker.show();
    QApplication::processEvents();
    const QStringList found = sheettest::ExpectTextsWhole(&picker, "picker");
    for (const char* text : {" Directory Structure ", " Action ", "OK", "Cancel"}) {
        EXPECT_TRUE(found.contains(QString::fromLatin1(text))) << text;
    }
}
