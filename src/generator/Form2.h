// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "GeneratedNumber.h"
#include "platform/Notice.h"

#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// The number generator window: makes numbers from a segment and two random parts, exports them
// to a GBK text file and hands them over to whoever listens (the main window's number list).
class Form2 final : public QWidget {
    Q_OBJECT
public:
    // Draws from the program's one random sequence.
    explicit Form2(Platform& platform, QWidget* parent = nullptr);
    Form2(Platform& platform, GeneratedNumber::Random& random,
          QWidget* parent = nullptr); // draws from `random`, which outlives the window

signals:
    // cmd "导入程序": the generated numbers, in order.
    void numbersHandedOver(const QStringList& numbers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void checkCount();
    void checkSegment();
    void checkSegmentLength();
    void checkRandomNumber();
    void generate();
    void exportList();
    void handOver();
    QStringList generatedNumbers() const;

    Platform& m_platform;
    Notice m_notice;
    GeneratedNumber::Random& m_random;
    QString m_lastSavePath;

    QLabel* Label2 = nullptr;
    QLineEdit* Text2 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* Text3 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* Text1 = nullptr;
    QPushButton* Command1 = nullptr;
    QGroupBox* Frame1 = nullptr;
    QListWidget* List1 = nullptr;
    QPushButton* Command2 = nullptr;
    QPushButton* cmd = nullptr;
};
