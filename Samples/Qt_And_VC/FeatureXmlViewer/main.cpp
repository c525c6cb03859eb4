#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <cstdio>

#include "MainWindow.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    setvbuf(stdout, nullptr, _IONBF, 0);
    MainWindow window;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const int titleBar = app.style()->pixelMetric(QStyle::PM_TitleBarHeight);
    window.resize(area.width() / 2, (area.height() - titleBar - 9) * 2 / 3);
    window.show();
    // A description file named on the command line (as a file manager passes it) opens at once.
    const QStringList args = app.arguments();
    if (args.size() > 1)
        QTimer::singleShot(0, &window, [&window, path = args.at(1)] { window.openFile(path); });
    return app.exec();
}
