#include "app/OmbrelixApp.h"

#include "app/AppStrings.h"

#include <QApplication>
#include <QMainWindow>

int RunOmbrelix(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(AppTitle);
    QMainWindow window;
    window.setWindowTitle(AppTitle);
    window.show();
    return QApplication::exec();
}
