// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Platform.h"

#include <QString>
#include <functional>

class QWidget;

// How a feature tells the user something: a box with one OK button, titled as every box of the
// program is, and for some boxes their words in the status bar too.
class Notice {
public:
    using StatusSink = std::function<void(const QString&)>;

    // The title of every box that tells or asks the user something.
    static QString title();
    // The status bar's words for a box that ends a file read or written: the box's closing "!"
    // becomes "..", so the status bar reads as a step done while the box stays emphatic.
    static QString finishedStatus(const QString& boxText);

    // `status` takes the texts meant for the status bar; without one only boxes show.
    explicit Notice(Platform& platform, StatusSink status = {});

    // The box alone.
    void box(QWidget* parent, const QString& text, Platform::Icon icon) const;
    // The box, and the same words in the status bar.
    void echoed(QWidget* parent, const QString& text, Platform::Icon icon) const;
    // The box that ends a file read or written, with finishedStatus in the status bar.
    void finished(QWidget* parent, const QString& text, Platform::Icon icon) const;

private:
    void toStatus(const QString& text) const;

    Platform& m_platform;
    StatusSink m_status;
};
