#include "AppFixture.h"

#include "app/PreferencesDlg.h"
#include "app/WebPage.h"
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

TEST(WebPageTest, TheWebPageEditsTheWebSectionAndItsUsersKeepingTheRest) {
    CTempDir dir;
    const std::string path = dir.File("ombrelix.conf");
    WriteWholeFile(path, "[web]\nlisten=127.0.0.1:8080\nweb_fps=3\nfuture=kept\n"
                         "[web user anna]\nhash=$argon2id$old\nrole=admin\n"
                         "[web user ben]\nhash=$argon2id$b\nrole=viewer\ncameras=yard\n"
                         "[mail]\nsmtp=smtp://mail.lan\n");
    CPreferencesDlg dialog(nullptr, path);
    CWebPage& page = *dialog.m_pWebPage;
    EXPECT_TRUE(page.m_pEnabled->isChecked());
    EXPECT_EQ(page.m_pListen->text(), "127.0.0.1:8080");
    EXPECT_EQ(page.m_pFps->value(), 3);
    EXPECT_EQ(page.m_pWidth->value(), 1280);
    EXPECT_EQ(page.m_pAddressNote->text(), "Plain HTTP, on this machine only.");
    ASSERT_EQ(page.m_pUsers->rowCount(), 2);
    EXPECT_EQ(page.m_pUsers->item(1, 2)->text(), "yard");

    page.m_pListen->setText("camera.lan:80");
    EXPECT_NE(page.m_pAddressNote->text().indexOf("not an IP address"), -1);
    page.m_pListen->setText("0.0.0.0:8443");
    EXPECT_EQ(page.m_pAddressNote->text(), "HTTPS only.");
    page.m_pUsers->selectRow(1);
    page.m_pRemove->click();
    dialog.accept();

    CAppConfig saved;
    std::string error;
    ASSERT_TRUE(saved.Load(path, error));
    EXPECT_EQ(saved.Get("web", "listen"), "0.0.0.0:8443");
    EXPECT_EQ(saved.Get("web", "future"), "kept");
    EXPECT_EQ(saved.Get("mail", "smtp"), "smtp://mail.lan");
    const std::vector<CWebUser> users = ReadWebUsers(saved);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].strName, "anna");
    EXPECT_EQ(users[0].strHash, "$argon2id$old") << "a user not touched keeps its hash";

    // Off: the address goes, the users stay for the next time.
    CPreferencesDlg again(nullptr, path);
    again.m_pWebPage->m_pEnabled->setChecked(false);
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
        dialog.m_pName->setText(test.pName);
        dialog.m_pRole->setCurrentIndex(test.nRole);
        dialog.m_pCameras->setText(test.pCameras);
        dialog.m_pPassword->setText(test.pPassword);
        dialog.m_pAgain->setText(test.pAgain);
        dialog.accept();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, test.bAccepted) << test.pName;
        EXPECT_TRUE(dialog.m_pPassword->text().isEmpty()) << "the typed password is not kept";
        if (test.bAccepted) {
            EXPECT_TRUE(VerifyWebPassword(dialog.User().strHash, test.pPassword));
            EXPECT_EQ(dialog.User().aCameras.size(), test.nRole == 1 ? 2u : 0u);
        } else {
            EXPECT_FALSE(dialog.m_pError->text().isEmpty()) << test.pName;
        }
    }
}

TEST(WebPageTest, TheFingerprintOfTheNamedCertificateIsShown) {
    CSelfSignedCert cert;
    ASSERT_TRUE(cert.Made());
    CTempDir dir;
    WriteWholeFile(dir.File("ombrelix.conf"), "[web]\nlisten=0.0.0.0:8443\ncert=" + cert.Cert() +
                                                  "\nkey=" + cert.Key() + "\n");
    CPreferencesDlg dialog(nullptr, dir.File("ombrelix.conf"));
    EXPECT_EQ(dialog.m_pWebPage->m_pFingerprint->text().toStdString(),
              "SHA-256 " + CertificateFingerprint(cert.Cert()));
}

} // namespace
