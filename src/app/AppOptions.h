// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "text/CommandLine.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

// What the command line of lumivo sets. Empty service addresses mean the embedded service.
struct AppOptions {
    QUrl lookupUrl;
    QUrl versionUrl;
    QUrl siteUrl = QUrl(QStringLiteral("https://lumivo.example"));
    QUrl partnerUrl = QUrl(QStringLiteral("https://kavrin.example"));
    QString caFile;
    // The user's own prefixes for the program's own service (--overrides); empty: the
    // configuration folder's overrides.tsv, if there is one.
    QString overridesFile;
    // Milliseconds between the lookups of a batch, 0 for none; unset: 1500 for a remote
    // service, none for the program's own.
    std::optional<int> pace;
};

struct ParsedOptions {
    AppOptions options;
    CommandLine::Exit exit;
};

// The overrides file the program's own service reads: --overrides, else overrides.tsv in the
// user's configuration folder (~/.config/lumivo/) where it exists; empty for none, and then the
// data folder's own overrides.tsv, if an administrator put one there.
QString overridesFileFor(const AppOptions& options);

// Reads the arguments (the first one is the program). Needs no application object, so
// --help works without a display.
ParsedOptions parseOptions(const QStringList& arguments);
