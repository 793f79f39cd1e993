// SPDX-License-Identifier: GPL-3.0-or-later
#include "StatusBar.h"

#include <QLabel>
#include <QProgressBar>

namespace {

struct PanelDesign {
    int widthPx;
    const char16_t* text; // also the tooltip
};

// Widths from the window's design, in pixels at 96 dpi; panel 2 takes the rest.
constexpr std::array<PanelDesign, 4> panelDesigns = {{
    {96, u"提示："},
    {621, u"检测更新中请稍等.."},
    {96, u""},
    {96, u"Lumivo出品"},
}};

} // namespace

StatusBar::StatusBar(QWidget* parent) : QStatusBar(parent)
{
    setObjectName(QStringLiteral("s1"));
    setAccessibleName(QStringLiteral("状态栏"));
    setSizeGripEnabled(false);
    for (int i = 0; i < 4; ++i) {
        const PanelDesign& design = panelDesigns[std::size_t(i)];
        auto* label = new QLabel(QString::fromUtf16(design.text), this);
        label->setObjectName(QStringLiteral("s1Panel%1").arg(i + 1));
        label->setToolTip(label->text());
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        label->setIndent(4);
        if (i == MessagePanel - 1) {
            // Takes what the fixed panels leave; room for a number and its status during a run.
            label->setMinimumWidth(design.widthPx / 3);
            addWidget(label, 1);
        } else {
            label->setFixedWidth(design.widthPx);
            addWidget(label);
        }
        m_panels[std::size_t(i)] = label;
    }
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("batchProgress"));
    m_progress->setAccessibleName(QStringLiteral("查询进度"));
    // Wide enough for a long run's count, rate and time left, without wrapping.
    m_progress->setFixedWidth(m_progress->fontMetrics().horizontalAdvance(QStringLiteral(
                                  "1000000 / 1000000 · 100,000 个/秒 · 剩余 59 分 59 秒")) +
                              24);
    m_progress->hide();
    addWidget(m_progress);
}

QLabel* StatusBar::panel(int panel) const
{
    if (panel < 1 || panel > 4)
        return nullptr;
    return m_panels[std::size_t(panel - 1)];
}

QString StatusBar::panelText(int panel) const
{
    const QLabel* label = this->panel(panel);
    return label ? label->text() : QString();
}

void StatusBar::setPanelText(int panel, const QString& text)
{
    // The tooltip is what a screen reader gives as the panel's description: it follows the text.
    if (QLabel* label = this->panel(panel)) {
        label->setText(text);
        if (panel == MessagePanel)
            label->setToolTip(text);
    }
}
