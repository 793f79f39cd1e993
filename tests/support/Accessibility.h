// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAccessible>
#include <QStringList>
#include <QWidget>

// The controls a screen reader finds under `window` without a name, each as "role objectName".
// Items inside lists and tables are named by their text, so the walk stops at their views.
inline QStringList unnamedControls(QWidget* window)
{
    static const QList<QAccessible::Role> needNames = {
        QAccessible::PushButton, QAccessible::EditableText, QAccessible::List,
        QAccessible::Table,      QAccessible::Tree,         QAccessible::ProgressBar,
        QAccessible::ComboBox,   QAccessible::CheckBox,     QAccessible::RadioButton,
        QAccessible::SpinBox,    QAccessible::Slider,       QAccessible::Grouping,
        QAccessible::MenuItem,   QAccessible::Graphic,      QAccessible::Chart};
    QStringList unnamed;
    const std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        if (!node || !node->isValid() || node->state().invisible)
            return;
        const QAccessible::Role role = node->role();
        if (needNames.contains(role) && node->text(QAccessible::Name).trimmed().isEmpty())
            unnamed.append(QStringLiteral("%1 %2")
                               .arg(int(role), 0, 16)
                               .arg(node->object() ? node->object()->objectName() : QString()));
        if (role == QAccessible::List || role == QAccessible::Table || role == QAccessible::Tree)
            return;
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(window));
    return unnamed;
}
