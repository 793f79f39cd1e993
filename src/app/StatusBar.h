// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStatusBar>
#include <array>

class QLabel;
class QProgressBar;

// s1: four fixed text panels, numbered from 1. Panel 2 carries every progress and outcome text.
class StatusBar final : public QStatusBar {
    Q_OBJECT
public:
    static constexpr int MessagePanel = 2;
    static constexpr int VersionPanel = 3;

    explicit StatusBar(QWidget* parent = nullptr);

    QString panelText(int panel) const;
    void setPanelText(int panel, const QString& text);
    QLabel* panel(int panel) const;
    void showMessageText(const QString& text) { setPanelText(MessagePanel, text); }
    // After the four panels; shown only while a batch runs.
    QProgressBar* progress() const { return m_progress; }

private:
    std::array<QLabel*, 4> m_panels{};
    QProgressBar* m_progress = nullptr;
};
