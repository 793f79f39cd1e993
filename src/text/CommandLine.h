// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <optional>

// What the programs share on their command lines: -h/--help and --version, and errors that end
// them with exit code 2 and one line naming the program.
namespace CommandLine {

// Why a program ends before it starts, and what it prints then.
struct Exit {
    bool now = false; // --help, --version or an error
    int code = 0;
    QString output; // for stdout when code is 0, for stderr otherwise
};

// The arguments as the system gave them, the program's path first.
QStringList arguments(int argc, char* argv[]);

// Adds -h/--help and --version to `parser`, parses `arguments` and answers help, version, an
// unknown option and a stray argument. True when the program reads its options and goes on.
bool parse(QCommandLineParser& parser, const QString& program, const QStringList& arguments,
           Exit& exit);

// `text` as a whole number from `low` to `high`, or nothing.
std::optional<int> number(const QString& text, int low, int high);

// An option with a bad value.
Exit failure(const QString& program, const QString& message);

// Prints what `exit` says where it belongs; returns its exit code.
int finish(const Exit& exit);

} // namespace CommandLine
