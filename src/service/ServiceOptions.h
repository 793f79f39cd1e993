// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "answers/LookupService.h"
#include "text/CommandLine.h"

#include <QString>
#include <QStringList>

// One serving thread per core.
int defaultThreads();

// What the command line of lumivo-service sets.
struct ServiceOptions {
    QString host = QStringLiteral("127.0.0.1"); // as PeerAddress reads it
    int port = 8080;
    QString tlsCert;
    QString tlsKey;
    QString dataDirectory; // empty: the default place
    QString overridesFile; // empty: the data folder's overrides.tsv, if there is one
    int threads = defaultThreads();
    int maxConnections = 0;                  // 0: a little below the file descriptor limit
    std::vector<std::string> trustedProxies; // as PeerAddress reads them
    // The team's web page and batch API: off with --no-web; peers in these blocks may use them.
    bool web = true;
    std::vector<std::string> webAllowed = {"127.0.0.0/8", "::1/128"}; // as PeerAddress reads them
    qint64 maxBatchBytes = 64 * 1024 * 1024;
    int maxBatches = 0; // 0: one per serving thread
    ServiceSettings settings;
};

struct ParsedServiceOptions {
    ServiceOptions options;
    CommandLine::Exit exit;
};

ParsedServiceOptions parseServiceOptions(const QStringList& arguments);
