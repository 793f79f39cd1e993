// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include "config-lumivo.h"

#include <cstdio>

namespace CommandLine {

// Each argument is decoded from the local 8-bit encoding. argv[0] is kept, because
// QCommandLineParser::parse expects the program first.
QStringList arguments(int argc, char* argv[])
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list.append(QString::fromLocal8Bit(argv[i]));
    return list;
}

std::optional<int> number(const QString& text, int low, int high)
{
    bool ok = false;
    // toInt fails on empty text, non-digits or values beyond int. The bounds are inclusive:
    // number("8", 1, 8) gives 8, while "9" gives nullopt.
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

Exit failure(const QString& program, const QString& message)
{
    // Code 2 marks a usage error; finish() sends it to stderr.
    return {true, 2, QStringLiteral("%1: %2\n").arg(program, message)};
}

bool parse(QCommandLineParser& parser, const QString& program, const QStringList& arguments,
           Exit& exit)
{
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    // The options are registered before parse() so the parser accepts them.
    parser.addOptions({help, version});
    if (!parser.parse(arguments)) {
        exit = failure(program, parser.errorText());
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        exit = failure(program, QStringLiteral("unexpected argument '%1'")
                                    .arg(parser.positionalArguments().constFirst()));
        return false;
    }
    if (parser.isSet(help)) {
        // The usage line names the program, whatever path started it.
        QString text = parser.helpText();
        // For example, with program "tool", "Usage: /opt/bin/tool [options]" becomes "Usage: tool
        // [options]".
        text.replace(0, text.indexOf(QLatin1String(" [options]")),
                     QStringLiteral("Usage: ") + program);
        // false here stops the run, but code 0 means nothing failed.
        exit = {true, 0, text};
        return false;
    }
    if (parser.isSet(version)) {
        exit = {true, 0, QStringLiteral("%1 %2\n").arg(program, QStringLiteral(LUMIVO_VERSION))};
        return false;
    }
    return true;
}

int finish(const Exit& exit)
{
    // Code 0 goes to stdout, any other code to stderr.
    std::fputs(exit.output.toLocal8Bit().constData(), exit.code ? stderr : stdout);
    return exit.code;
}

} // namespace CommandLine
