// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up yardstick: a window with one Chinese label in the program's face, so it pays the
// same font cost (fontconfig, a CJK face found and loaded). It says when its first frame is
// drawn, as lumivo does under LUMIVO_EXIT_WHEN_READY, and quits.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

namespace {

// Told after the frame its first paint is part of, as the program's own window does.
class FirstFrame : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_drawn) {
            m_drawn = true;
            QTimer::singleShot(0, qApp, [] {
                std::fputs("yardstick: first frame\n", stdout);
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_drawn = false;
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    QFont font(QStringLiteral("微软雅黑"));
    font.setPointSizeF(10.5);
    auto* label = new QLabel(QStringLiteral("查询数量：NONE"), &window);
    label->setFont(font);
    (new QVBoxLayout(&window))->addWidget(label);
    FirstFrame firstFrame;
    window.installEventFilter(&firstFrame);
    window.show();
    return app.exec();
}
