#include "AppFixture.h"

#include "app/PreferencesDlg.h"
#include "app/WebPage.h"
#include "platform/SystemClock.h"
#include "tests/QtChild.h"
#include "tests/SelfSignedCert.h"
#include "tests/TempDir.h"
#include "web/WebCertificate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {

const CSystemClock g_clock;

TEST(WebPageTest, TheWebPageEditsTheWebSectionAndItsUsersKeepingTheRest) {
    CTempDir dir;
    const std::string path = dir.File("ombrelix.conf");
    WriteWholeFile(path, "[web]\nlisten=127.0.0.1:8080\nweb_fps=3\nfuture=kept\n"
                         "[web user anna]\nhash=$argon2id$old\nrole=admin\n"
                         "[web user ben]\nhash=$argon2id$b\nrole=viewer\ncameras=yard\n"
                         "[mail]\nsmtp=smtp://mail.lan\n");
    CPreferencesDlg dialog(nullptr, g_clock, path);
    CWebPage& page = *Child<CWebPage>(dialog, "webPage");
    QLineEdit* listen = Child<QLineEdit>(page, "listen");
    QLabel* note = Child<QLabel>(page, "addressNote");
    QTableWidget* users = Child<QTableWidget>(page, "users");
    EXPECT_TRUE(Child<QCheckBox>(page, "enabled")->isChecked());
    EXPECT_EQ(listen->text(), "127.0.0.1:8080");
    EXPECT_EQ(Child<QSpinBox>(page, "fps")->value(), 3);
    EXPECT_EQ(Child<QSpinBox>(page, "width")->value(), 1280);
    EXPECT_EQ(note->text(), "Plain HTTP, on this machine only.");
    ASSERT_EQ(users->rowCount(), 2);
    EXPECT_EQ(users->item(1, 2)->text(), "yard");

    listen->setText("camera.lan:80");
    EXPECT_NE(note->text().indexOf("not an IP address"), -1);
    listen->setText("0.0.0.0:8443");
    EXPECT_EQ(note->text(), "HTTPS only.");
    users->selectRow(1);
    Child<QPushButton>(page, "remove")->click();
    dialog.accept();

    CAppConfig saved;
    std::string error;
    ASSERT_TRUE(saved.Load(path, error));
    EXPECT_EQ(saved.Get("web", "listen"), "0.0.0.0:8443");
    EXPECT_EQ(saved.Get("web", "future"), "kept");
    EXPECT_EQ(saved.Get("mail", "smtp"), "smtp://mail.lan");
    const std::vector<CWebUser> kept = ReadWebUsers(saved);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].strName, "anna");
    EXPECT_EQ(kept[0].strHash, "$argon2id$old") << "a user not touched keeps its hash";

    // Off: the address goes, the users stay for the next time.
    CPreferencesDlg again(nullptr, g_clock, path);
    Child<QCheckBox>(*Child<CWebPage>(again, "webPage"), "enabled")->setChecked(false);
    again.accept();
    ASSERT_TRUE(saved.Load(path, error));
    EXPECT_FALSE(saved.Has("web", "listen"));
    EXPECT_EQ(ReadWebUsers(saved).size(), 1u);
}

struct CUserCase {
    const char* pName;
    int nRole;
    const char* pCameras;
    const char* pPassword;
    const char* pAgain;
    bool bAccepted;
};

TEST(WebPageTest, AUserIsSavedOnlyWithTheSamePasswordTypedTwiceAndOnlyAsItsHash) {
    const CUserCase cases[] = {
        {"anna", 0, "", "correct horse", "correct horse", true},
        {"ben", 1, "front, yard", "pw", "pw", true},
        {"ben", 1, "", "pw", "pw", false}, // a viewer of nothing
        {"an na", 0, "", "pw", "pw", false},
        {"anna", 0, "", "pw", "pv", false},
        {"anna", 0, "", "", "", false},
    };
    for (const CUserCase& test : cases) {
        CWebUserDlg dialog(nullptr);
        Child<QLineEdit>(dialog, "name")->setText(test.pName);
        Child<QComboBox>(dialog, "role")->setCurrentIndex(test.nRole);
        Child<QLineEdit>(dialog, "cameras")->setText(test.pCameras);
        Child<QLineEdit>(dialog, "password")->setText(test.pPassword);
        Child<QLineEdit>(dialog, "again")->setText(test.pAgain);
        dialog.accept();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, test.bAccepted) << test.pName;
        EXPECT_TRUE(Child<QLineEdit>(dialog, "password")->text().isEmpty())
            << "the typed password is not kept";
        if (test.bAccepted) {
            EXPECT_TRUE(VerifyWebPassword(dialog.User().strHash, test.pPassword));
            EXPECT_EQ(dialog.User().aCameras.size(), test.nRole == 1 ? 2u : 0u);
        } else {
            EXPECT_FALSE(Child<QLabel>(dialog, "error")->text().isEmpty()) << test.pName;
        }
    }
}

TEST(WebPageTest, TheFingerprintOfTheNamedCertificateIsShown) {
    CSelfSignedCert cert;
    ASSERT_TRUE(cert.Made());
    CTempDir dir;
    WriteWholeFile(dir.File("ombrelix.conf"), "[web]\nlisten=0.0.0.0:8443\ncert=" + cert.Cert() +
                                                  "\nkey=" + cert.Key() + "\n");
    CPreferencesDlg dialog(nullptr, g_clock, dir.File("ombrelix.conf"));
    EXPECT_EQ(
        Child<QLabel>(*Child<CWebPage>(dialog, "webPage"), "fingerprint")->text().toStdString(),
        "SHA-256 " + CertificateFingerprint(cert.Cert()));
}

} // namespace
