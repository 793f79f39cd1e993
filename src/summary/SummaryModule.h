// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <functional>

class Platform;
class QWidget;
class ResultTableModel;

// The summary window is a module of its own, loaded when it first opens, so Qt Charts costs
// a start nothing. The program finds the window's maker in it by this plain name.
namespace SummaryModule {

inline constexpr char entryName[] = "lumivoMakeSummaryWindow";
// A new summary window of `table` under `parent`; its status texts go to `statusText`.
using Entry = QWidget* (*)(const ResultTableModel& table, Platform& platform, QWidget* parent,
                           std::function<void(const QString&)> statusText);

} // namespace SummaryModule
