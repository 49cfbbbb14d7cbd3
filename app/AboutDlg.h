#pragma once

#include <QDialog>

class IPlatform;

// The maker's contact details, shown by the splash and the About dialog.
constexpr const char* MakerMailAddress = "support@ombrelix.example.org";
constexpr const char* MakerWebAddress = "https://www.ombrelix.example.org/";

// The About dialog: icon, product name and version, the maker's notice, "OK" and
// "Comments" (a new mail to the maker).
class CAboutDlg : public QDialog {
public:
    // platform starts the mail program; it outlives the dialog.
    CAboutDlg(QWidget* parent, const IPlatform& platform);

    void OnComments();

private:
    const IPlatform& m_platform;
};
