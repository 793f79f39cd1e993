// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up yardstick: a bare Qt window that shows and quits as soon as its loop runs.
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.show();
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
