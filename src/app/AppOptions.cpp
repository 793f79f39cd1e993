// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppOptions.h"

#include "config-lumivo.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// A base address must be an absolute http or https address.
bool readBaseUrl(const QString& text, QUrl& url)
{
    url = QUrl(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

// Each set option is checked in turn: the three addresses, then the two files, then the pace. The
// first bad value stops parsing with a failure exit.
ParsedOptions parseOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("LumivoNorvale: looks up province, city and carrier of Chinese mobile "
                       "numbers.\nWithout --lookup-url/--version-url it runs its own service."));
    const QCommandLineOption lookup(QStringLiteral("lookup-url"),
                                    QStringLiteral("Base address of the lookup service."),
                                    QStringLiteral("URL"));
    const QCommandLineOption version(QStringLiteral("version-url"),
                                     QStringLiteral("Base address of the version service."),
                                     QStringLiteral("URL"));
    // The default shown in --help comes from a default-built AppOptions, so the help text and the
    // struct cannot disagree.
    const QCommandLineOption site(
        QStringLiteral("site-url"),
        QStringLiteral("The studio's web site (default %1).").arg(AppOptions().siteUrl.toString()),
        QStringLiteral("URL"));
    const QCommandLineOption ca(QStringLiteral("ca-file"),
                                QStringLiteral("Also trust the CA certificates in this PEM file."),
                                QStringLiteral("PEM"));
    const QCommandLineOption overrides(
        QStringLiteral("overrides"),
        QStringLiteral("Your own prefixes for the program's own service, a TSV file (default: "
                       "overrides.tsv in ~/.config/lumivo/)."),
        QStringLiteral("FILE"));
    const QCommandLineOption pace(
        QStringLiteral("pace"),
        QStringLiteral("Milliseconds between two lookups of a batch, 0 for as fast as answers "
                       "come (default: 1500 with --lookup-url, 0 with the program's own "
                       "service)."),
        QStringLiteral("MS"));
    parser.addOptions({lookup, version, site, ca, overrides, pace});

    ParsedOptions parsed;
    // The failure exit is set on the copy that is returned, so the caller sees it next to whatever
    // options were already filled in.
    auto fail = [&parsed](const QString& message) {
        parsed.exit = CommandLine::failure(QStringLiteral("lumivo"), message);
        return parsed;
    };
    // A false return means CommandLine::parse has already set the exit, for example for --help or
    // an unknown option, and nothing here is validated.
    if (!CommandLine::parse(parser, QStringLiteral("lumivo"), arguments, parsed.exit))
        return parsed;

    AppOptions& options = parsed.options;
    const std::pair<const QCommandLineOption*, QUrl*> urls[] = {
        {&lookup, &options.lookupUrl}, {&version, &options.versionUrl}, {&site, &options.siteUrl}};
    for (const auto& [option, url] : urls) {
        if (!parser.isSet(*option))
            continue;
        const QString text = parser.value(*option);
        if (!readBaseUrl(text, *url))
            return fail(QStringLiteral("--%1: '%2' is not an http or https address")
                            .arg(option->names().constFirst(), text));
    }
    // The two files are only tested for readability here; what they contain is read later by
    // whoever uses them.
    const std::pair<const QCommandLineOption*, QString*> files[] = {
        {&ca, &options.caFile}, {&overrides, &options.overridesFile}};
    for (const auto& [option, file] : files) {
        if (!parser.isSet(*option))
            continue;
        *file = parser.value(*option);
        if (!QFileInfo(*file).isReadable())
            return fail(
                QStringLiteral("--%1: cannot read '%2'").arg(option->names().constFirst(), *file));
    }
    if (parser.isSet(pace)) {
        // The bounds are 0 to one hour in milliseconds. For example, "1500" gives 1500, and
        // "3600001" is refused with a message that names the range.
        const std::optional<int> ms = CommandLine::number(parser.value(pace), 0, 3600 * 1000);
        if (!ms)
            return fail(QStringLiteral("--pace: '%1' is not a number of milliseconds from 0 to "
                                       "3600000")
                            .arg(parser.value(pace)));
        // A pace left unset stays empty, so the window can pick its own default for a remote or an
        // embedded service.
        options.pace = *ms;
    }
    return parsed;
}

QString overridesFileFor(const AppOptions& options)
{
    // An explicit --overrides wins, and parseOptions has already checked that it is readable.
    if (!options.overridesFile.isEmpty())
        return options.overridesFile;
    // After an install the data folder is root's: the user's own folder is where they can write.
    const QString mine =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
            .filePath(QStringLiteral("lumivo/overrides.tsv"));
    // Only the file's existence is tested here, not whether it can be read.
    return QFileInfo::exists(mine) ? mine : QString();
}
