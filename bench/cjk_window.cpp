// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up yardstick: a window with one Chinese label in the program's face, so it pays the
// same font cost (fontconfig, a CJK face found and loaded), shown and quit as soon as its loop
// runs.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    QFont font(QStringLiteral("微软雅黑"));
    font.setPointSizeF(10.5);
    auto* label = new QLabel(QStringLiteral("查询数量：NONE"), &window);
    label->setFont(font);
    (new QVBoxLayout(&window))->addWidget(label);
    window.show();
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
