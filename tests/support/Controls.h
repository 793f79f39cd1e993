// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

// The child of `parent` named `name`; a missing control ends the run at once, as every later
// step would only dereference a null pointer.
template <typename T> T* findControl(const QObject* parent, const QString& name)
{
    T* child = parent->findChild<T*>(name);
    if (!child)
        qFatal("no control named %s", qPrintable(name));
    return child;
}
