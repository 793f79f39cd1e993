// SPDX-License-Identifier: GPL-3.0-or-later
// lumivo-convert-prefixes: turns a checkout of the open prefix data (php-mobile-locator, one
// JSON file a segment: "1990011": {"province", "city", "isp"}) into the compact prefix file
// the service reads. scripts/convert-prefixes runs it.
#include "ConverterOutput.h"
#include "data/CarrierNames.h"
#include "data/PrefixFile.h"
#include "data/ProvinceNames.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <map>

namespace {

// qPrintable gives the local 8-bit text; returning 1 makes it the exit status.
int fail(const QString& message)
{
    std::fprintf(stderr, "lumivo-convert-prefixes: %s\n", qPrintable(message));
    return 1;
}

} // namespace

// Reads every src/carrier_data_*.json of the checkout into one map keyed by prefix, hashes their
// bytes, and writes the map. The first bad file, entry or duplicate stops the run with nothing
// written.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Converts the open prefix data's JSON files into one prefix file."));
    const QCommandLineOption repository = ConverterOutput::repositoryOption();
    const QCommandLineOption commit = ConverterOutput::commitOption();
    const QCommandLineOption date(QStringLiteral("date"),
                                  QStringLiteral("When the data was made (ISO 8601 with offset)."),
                                  QStringLiteral("DATE"));
    parser.addOptions({repository, commit, date});
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("checkout"),
                                 QStringLiteral("Folder holding src/carrier_data_NNN.json."));
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("The prefix file."));
    parser.process(app);
    // All three options and both positional arguments are required.
    if (parser.positionalArguments().size() != 2 || !parser.isSet(repository) ||
        !parser.isSet(commit) || !parser.isSet(date))
        return fail(QStringLiteral("usage: lumivo-convert-prefixes --repository URL --commit SHA "
                                   "--date DATE CHECKOUT OUTPUT"));
    // The offset given in --date fixes the instant that becomes released. Text that Qt::ISODate
    // cannot read stops the run.
    const QDateTime made = QDateTime::fromString(parser.value(date), Qt::ISODate);
    if (!made.isValid())
        return fail(QStringLiteral("--date: '%1' is not an ISO 8601 date").arg(parser.value(date)));

    const QDir folder(QDir(parser.positionalArguments().at(0)).filePath(QStringLiteral("src")));
    // Sorting by name makes the checksum, and the first error reached, the same on every run:
    // carrier_data_130.json comes before carrier_data_131.json.
    const QStringList names =
        folder.entryList({QStringLiteral("carrier_data_*.json")}, QDir::Files, QDir::Name);
    if (names.isEmpty())
        return fail(QStringLiteral("no carrier_data_*.json in %1").arg(folder.path()));

    // The input's checksum is over the JSON files' bytes, in name order.
    QCryptographicHash input(QCryptographicHash::Sha256);
    std::map<std::uint32_t, PrefixFile::Place> records;
    // Files are read in sorted order, so when two files hold the same prefix, the entry in the
    // later name is the one refused.
    for (const QString& name : names) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1").arg(file.fileName()));
        const QByteArray bytes = file.readAll();
        // Each file's bytes join the hash before parsing, in the sorted order.
        input.addData(bytes);
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
        // A file that parses but holds an array or a bare value is refused as well.
        if (!document.isObject())
            return fail(
                QStringLiteral("%1: not a JSON object (%2)").arg(name, parseError.errorString()));
        const QJsonObject object = document.object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString prefix = it.key();
            // Puts the file name and the prefix before each reason.
            auto refuse = [&](const QString& why) {
                return fail(QStringLiteral("%1: prefix %2: %3").arg(name, prefix, why));
            };
            // The key must be exactly seven ASCII digits, so "199001" and "199001a" both fail.
            bool digits = prefix.size() == 7;
            for (QChar c : prefix)
                digits = digits && c >= u'0' && c <= u'9';
            if (!digits)
                return refuse(QStringLiteral("not seven digits"));
            // A value that is not an object gives an empty one, so absent fields read as empty
            // strings.
            const QJsonObject value = it.value().toObject();
            const std::string province = value.value(u"province").toString().toStdString();
            const std::string city = value.value(u"city").toString().toStdString();
            const std::string isp = value.value(u"isp").toString().toStdString();
            const ProvinceNames::Place place = ProvinceNames::normalise(province, city);
            if (place.province.empty())
                return refuse(
                    QStringLiteral("unknown province '%1'").arg(QString::fromStdString(province)));
            // An empty answer name is taken as an unknown carrier.
            const std::string carrier = CarrierNames::answerName(isp);
            if (carrier.empty())
                return refuse(
                    QStringLiteral("unknown carrier '%1'").arg(QString::fromStdString(isp)));
            // The city and the carrier are checked here; a single tab, CR or LF stops the run.
            for (const std::string& text : {place.city, carrier})
                if (text.find_first_of("\t\r\n") != std::string::npos)
                    return refuse(QStringLiteral("a tab or line break in a value"));
            // One map spans all files, so a prefix that appears in two files is refused too. This
            // source has no area codes or zip codes, so both are left empty.
            if (!records
                     .emplace(prefix.toUInt(),
                              PrefixFile::Place{place.province, place.city, carrier, {}, {}})
                     .second)
                return refuse(QStringLiteral("listed twice"));
        }
    }

    PrefixFile out;
    out.released = made.toSecsSinceEpoch();
    // The three-string arg fills %1 to %3, and the two later calls fill %4 and %5 in turn.
    out.provenance = QStringLiteral("repository=%1 commit=%2 date=%3 records=%4 input-sha256=%5")
                         .arg(parser.value(repository), parser.value(commit), parser.value(date))
                         .arg(records.size())
                         .arg(QString::fromLatin1(input.result().toHex()))
                         .toStdString();
    out.setPrefixes(records);

    // Either replaces the output whole or leaves an existing file as it was.
    if (const auto written =
            ConverterOutput::write(parser.positionalArguments().at(1), out.write());
        !written)
        return fail(QString::fromStdString(written.reason()));
    std::printf("%zu prefixes in %zu runs over %zu places\n", records.size(), out.runs.size(),
                out.places.size());
    return 0;
}
