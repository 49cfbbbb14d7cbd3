#include "app/AboutDlg.h"

#include "app/Installer.h"
#include "platform/MailClient.h"
#include "platform/Platform.h"

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>

namespace {

constexpr int IdComments = 1900;

// Dialog units to pixels, from the dialog font's average width and height.
class CDialogUnits {
public:
    explicit CDialogUnits(const QWidget& dialog) {
        const QFontMetrics metrics(dialog.font());
        m_nBaseX = std::max(1, metrics.averageCharWidth());
        m_nBaseY = std::max(1, metrics.height());
    }
    QRect Rect(int x, int y, int cx, int cy) const { return {X(x), Y(y), X(cx), Y(cy)}; }
    int X(int units) const { return units * m_nBaseX / 4; }
    int Y(int units) const { return units * m_nBaseY / 8; }

private:
    int m_nBaseX = 1;
    int m_nBaseY = 1;
};

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent, const IPlatform& platform)
    : QDialog(parent), m_platform(platform) {
    InitInstallResources();
    setWindowTitle(QStringLiteral("About Ombrelix"));
    const CDialogUnits units(*this);
    setFixedSize(units.X(235), units.Y(105));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon90"));
    icon->setPixmap(QPixmap(QStringLiteral(":/res/icon90.bmp")));
    icon->setGeometry(units.X(27), units.Y(15), 32, 32);

    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setGeometry(units.Rect(72, 16, 148, 74));

    const auto addText = [&](const QString& text, int y) {
        auto* label = new QLabel(text, this);
        label->setGeometry(units.Rect(79, y, 138, 10));
        return label;
    };
    addText(QStringLiteral("Ombrelix Version %1").arg(QStringLiteral(OMBRELIX_VERSION)), 29);
    addText(QStringLiteral("WebCam + Web Security System"), 41);
    addText(QStringLiteral("(C) the Ombrelix developers"), 53);
    addText(QString::fromLatin1(MakerMailAddress), 65);
    addText(QString::fromLatin1(MakerWebAddress).remove(QStringLiteral("https://")), 75);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(units.Rect(15, 77, 50, 14));
    ok->setDefault(true);
    auto* comments = new QPushButton(QStringLiteral("Comments"), this);
    comments->setObjectName(QStringLiteral("button%1").arg(IdComments));
    comments->setGeometry(units.Rect(15, 58, 50, 14));

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(comments, &QPushButton::clicked, this, &CAboutDlg::OnComments);
}

void CAboutDlg::OnComments() {
    LaunchMailClient(m_platform, std::string("mailto:") + MakerMailAddress);
}
