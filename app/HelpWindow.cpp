#include "app/HelpWindow.h"

#include "app/Installer.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QPointer>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

constexpr const char* HelpResourcePath = ":/text/5000";

class CHelpWindow : public QDialog {
public:
    explicit CHelpWindow(QWidget* parent) : QDialog(parent) {
        setWindowTitle(QStringLiteral("Ombrelix Help"));
        setAttribute(Qt::WA_DeleteOnClose);
        m_pBrowser = new QTextBrowser(this);
        m_pBrowser->setObjectName(QStringLiteral("helpBrowser"));
        m_pBrowser->setOpenExternalLinks(false);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_pBrowser);
        resize(640, 520);
    }

    void Show(const QString& html, int context) {
        if (m_pBrowser->toHtml() != html) {
            m_pBrowser->setHtml(html);
        }
        m_pBrowser->scrollToAnchor(HelpAnchor(context));
        show();
        raise();
        activateWindow();
    }

private:
    QTextBrowser* m_pBrowser = nullptr;
};

QString ReadHelp(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("<p>The help file %1 cannot be read.</p>").arg(path.toHtmlEscaped());
    }
    return QString::fromUtf8(file.readAll());
}

QPointer<CHelpWindow>& HelpWindow() {
    static QPointer<CHelpWindow> window;
    return window;
}

} // namespace

QString HelpAnchor(int context) {
    return QStringLiteral("context-%1").arg(context);
}

void ShowHelp(QWidget* parent, int context) {
    InitInstallResources();
    auto& window = HelpWindow();
    if (window == nullptr) {
        window = new CHelpWindow(parent);
    }
    window->Show(ReadHelp(QString::fromLatin1(HelpResourcePath)), context);
}

bool RunHelpFileOption(const QStringList& arguments, int& exitCode) {
    const auto option = arguments.indexOf(QStringLiteral("--help-file"));
    if (option < 0 || option + 1 >= arguments.size()) {
        return false;
    }
    CHelpWindow window(nullptr);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.Show(ReadHelp(arguments.at(option + 1)), HelpContextHowToUse);
    window.exec();
    exitCode = 0;
    return true;
}
