// SPDX-License-Identifier: GPL-3.0-or-later
#include "Notice.h"

QString Notice::title()
{
    return QStringLiteral("提示");
}

QString Notice::finishedStatus(const QString& boxText)
{
    // Only a trailing "!" changes: "Done!" becomes "Done..", and text without one passes through
    // as it is.
    if (!boxText.endsWith(u'!'))
        return boxText;
    return boxText.chopped(1) + QStringLiteral("..");
}

Notice::Notice(Platform& platform, StatusSink status)
    : m_platform(platform), m_status(std::move(status))
{
}

void Notice::box(QWidget* parent, const QString& text, Platform::Icon icon) const
{
    m_platform.notify(parent, text, title(), icon);
}

void Notice::echoed(QWidget* parent, const QString& text, Platform::Icon icon) const
{
    box(parent, text, icon);
    toStatus(text);
}

void Notice::finished(QWidget* parent, const QString& text, Platform::Icon icon) const
{
    box(parent, text, icon);
    toStatus(finishedStatus(text));
}

void Notice::toStatus(const QString& text) const
{
    // An empty std::function would throw std::bad_function_call if called, so the sink is checked
    // first.
    if (m_status)
        m_status(text);
}
