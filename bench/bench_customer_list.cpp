// SPDX-License-Identifier: GPL-3.0-or-later
// A call-centre list as a CRM exports it: numbers in the forms people and phones write them,
// repeats and a few junk lines. Written as GBK text, .xlsx and CSV, each file is imported by the
// program's reader and looked up in a real batch against the embedded service; the line per file
// says what share of the rows fails, and why. A measurement: it exits 0 whatever the share.
#include "app/DirectLookupChannel.h"
#include "data/MobileSegments.h"
#include "data/NumberDataFiles.h"
#include "data/PrefixFile.h"
#include "lookup/BatchLookup.h"
#include "lookup/NumberLookup.h"
#include "service/EmbeddedService.h"
#include "tables/NumberListModel.h"
#include "tables/ResultTableModel.h"
#include "text/Gbk.h"
#include "text/MobileNumber.h"
#include "text/NumberFile.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <vector>
#include <xlsxwriter.h>

namespace {

constexpr quint32 Seed = 2953;
constexpr int Rows = 2953;
constexpr int Distinct = 2850;
constexpr int Junk = 30; // about 1 % of the rows
constexpr int Repeats = Rows - Distinct - Junk;
constexpr double UniformShare = 0.015;
constexpr double WrittenShare = 0.30;

const QString failedMark = QStringLiteral("查询失败");

[[noreturn]] void fail(const QString& why)
{
    std::fprintf(stderr, "bench_customer_list: %s\n", qPrintable(why));
    std::exit(1);
}

// The seven-digit prefixes every source of the shipped data lists, by three-digit segment.
std::map<int, std::vector<quint32>> prefixesBySegment(const QString& directory)
{
    std::set<quint32> all;
    for (const QString& path :
         {NumberDataFiles::prefixes(directory), NumberDataFiles::fill(directory)}) {
        const Expected<PrefixFile, std::string> file = PrefixFile::read(path.toStdString());
        if (!file)
            fail(QString::fromStdString(file.reason()));
        for (const PrefixFile::Run& run : file->runs)
            for (quint32 prefix = run.first; prefix < run.first + run.count; ++prefix)
                all.insert(prefix);
    }
    std::map<int, std::vector<quint32>> bySegment;
    for (const quint32 prefix : all)
        if (const int segment = int(prefix / 10000); MobileSegments::isIssued(segment))
            bySegment[segment].push_back(prefix);
    return bySegment;
}

// Fisher-Yates on the seeded generator, so the list is the same with any standard library.
template <typename T> void shuffle(std::vector<T>& items, QRandomGenerator& random)
{
    for (std::size_t i = items.size(); i > 1; --i)
        std::swap(items[i - 1], items[random.bounded(quint32(i))]);
}

QString randomDigits(QRandomGenerator& random, int count)
{
    QString digits;
    for (int i = 0; i < count; ++i)
        digits += QChar(u'0' + random.bounded(10));
    return digits;
}

// Numbers of a real list sit in the blocks the carriers were assigned, so most are a listed
// prefix and four digits; each segment gets its share by its count of prefixes, and at least
// one. The rest fall anywhere in a live segment, as typos and numbers the data may not place do.
std::vector<QString> distinctNumbers(const std::map<int, std::vector<quint32>>& bySegment,
                                     QRandomGenerator& random, int& uniformCount)
{
    std::size_t total = 0;
    for (const auto& [segment, prefixes] : bySegment)
        total += prefixes.size();
    uniformCount = int(std::lround(Distinct * UniformShare));
    const int placedCount = Distinct - uniformCount;

    // Largest remainder, at least one number per segment.
    std::map<int, int> quota;
    std::vector<std::pair<double, int>> remainders;
    int given = 0;
    for (const auto& [segment, prefixes] : bySegment) {
        const double exact = double(placedCount) * double(prefixes.size()) / double(total);
        quota[segment] = std::max(1, int(exact));
        given += quota[segment];
        remainders.emplace_back(exact - std::floor(exact), segment);
    }
    std::sort(remainders.begin(), remainders.end(), std::greater<>());
    for (std::size_t i = 0; given < placedCount; ++i, ++given)
        ++quota[remainders[i % remainders.size()].second];
    for (; given > placedCount; --given)
        --std::max_element(quota.begin(), quota.end(), [](const auto& a, const auto& b) {
              return a.second < b.second;
          })->second;

    std::set<QString> seen;
    std::vector<QString> numbers;
    for (const auto& [segment, prefixes] : bySegment)
        for (int made = 0; made < quota[segment];) {
            const quint32 prefix = prefixes[random.bounded(quint32(prefixes.size()))];
            const QString number = QString::number(prefix) + randomDigits(random, 4);
            if (seen.insert(number).second) {
                numbers.push_back(number);
                ++made;
            }
        }
    std::vector<int> segments;
    for (const auto& entry : bySegment)
        segments.push_back(entry.first);
    for (int made = 0; made < uniformCount;) {
        const int segment = segments[random.bounded(quint32(segments.size()))];
        const QString number = QString::number(segment) + randomDigits(random, 8);
        if (seen.insert(number).second) {
            numbers.push_back(number);
            ++made;
        }
    }
    shuffle(numbers, random);
    return numbers;
}

// The number as CRM exports and phones write it; `form` picks one of the eleven shapes.
QString written(const QString& n, quint32 form)
{
    switch (form) {
    case 0:
        return QStringLiteral("+86 ") + n;
    case 1:
        return QStringLiteral("+86") + n;
    case 2:
        return QStringLiteral("86") + n;
    case 3:
        return QStringLiteral("86-") + n;
    case 4:
        return QStringLiteral("0086 ") + n;
    case 5:
        return n.left(3) + u'-' + n.mid(3, 4) + u'-' + n.mid(7);
    case 6:
        return n.left(3) + u' ' + n.mid(3, 4) + u' ' + n.mid(7);
    case 7:
        return u'(' + n.left(3) + u')' + n.mid(3, 4) + u'-' + n.mid(7);
    case 8: {
        QString wide;
        for (const QChar c : n)
            wide += QChar(c.unicode() - u'0' + u'０');
        return wide;
    }
    case 9:
        return u' ' + n + u' ';
    default:
        return n + u'\t';
    }
}
constexpr quint32 FormCount = 11;

const char* const names[] = {"张伟", "王芳", "李娜", "刘洋", "陈静",   "杨磊",   "赵敏",
                             "黄勇", "周丽", "吴强", "徐婷", "孙杰",   "马超",   "朱红",
                             "胡斌", "郭靖", "何欣", "高峰", "林晓梅", "欧阳娜", "司马磊"};

QString randomName(QRandomGenerator& random)
{
    return QString::fromUtf8(names[random.bounded(quint32(std::size(names)))]);
}

// A line that holds no mobile number: a name, a label, a landline, a digit too few or too many,
// blanks.
QString junkLine(int index, QRandomGenerator& random)
{
    switch (index % 7) {
    case 0:
        return randomName(random);
    case 1:
        return QStringLiteral("电话");
    case 2:
        return QStringLiteral("010-") + randomDigits(random, 8);
    case 3:
        return QStringLiteral("0755-") + randomDigits(random, 4) + u' ' + randomDigits(random, 4);
    case 4:
        return QStringLiteral("13") + randomDigits(random, 8);
    case 5:
        return QStringLiteral("1") + randomDigits(random, 11);
    default:
        return QStringLiteral("   ");
    }
}

struct CustomerList {
    QStringList entries;
    QStringList names; // the CSV's name column, one per entry
    int uniform = 0;
    int writtenRows = 0;
    int segments = 0;
    std::size_t prefixes = 0;
};

CustomerList makeList(const QString& dataDirectory)
{
    QRandomGenerator random(Seed);
    const std::map<int, std::vector<quint32>> bySegment = prefixesBySegment(dataDirectory);
    CustomerList list;
    list.segments = int(bySegment.size());
    for (const auto& entry : bySegment)
        list.prefixes += entry.second.size();
    const std::vector<QString> numbers = distinctNumbers(bySegment, random, list.uniform);

    // What each row is: the first is a plain number, since the column readers take the rows
    // above the first plain number for a header.
    enum Kind { Number, Repeat, JunkLine };
    std::vector<Kind> kinds(Rows, Number);
    std::vector<int> later;
    for (int row = 1; row < Rows; ++row)
        later.push_back(row);
    shuffle(later, random);
    for (int i = 0; i < Junk; ++i)
        kinds[std::size_t(later[std::size_t(i)])] = JunkLine;
    for (int i = Junk; i < Junk + Repeats; ++i)
        kinds[std::size_t(later[std::size_t(i)])] = Repeat;

    std::vector<int> numberRows;
    for (int row = 1; row < Rows; ++row)
        if (kinds[std::size_t(row)] != JunkLine)
            numberRows.push_back(row);
    shuffle(numberRows, random);
    const int writtenCount = int(std::lround(double(numberRows.size() + 1) * WrittenShare));
    std::vector<bool> inWrittenForm(Rows, false);
    for (int i = 0; i < writtenCount; ++i)
        inWrittenForm[std::size_t(numberRows[std::size_t(i)])] = true;
    list.writtenRows = writtenCount;

    std::size_t nextNumber = 0;
    int junkMade = 0;
    for (int row = 0; row < Rows; ++row) {
        QString entry;
        switch (kinds[std::size_t(row)]) {
        case JunkLine:
            entry = junkLine(junkMade++, random);
            break;
        case Repeat:
            entry = numbers[random.bounded(quint32(nextNumber))];
            break;
        case Number:
            entry = numbers[nextNumber++];
            break;
        }
        if (inWrittenForm[std::size_t(row)])
            entry = written(entry, random.bounded(FormCount));
        list.entries.append(entry);
        list.names.append(randomName(random));
    }
    if (nextNumber != numbers.size())
        fail(QStringLiteral("%1 of %2 numbers placed in the list").arg(nextNumber).arg(Distinct));
    return list;
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        fail(QStringLiteral("cannot write %1").arg(path));
}

void writeGbkText(const QString& path, const CustomerList& list)
{
    QByteArray bytes;
    for (const QString& entry : list.entries) {
        Gbk::appendEncoded(bytes, entry);
        bytes += "\r\n";
    }
    writeBytes(path, bytes);
}

void writeXlsx(const QString& path, const CustomerList& list)
{
    lxw_workbook* workbook = workbook_new(QFile::encodeName(path).constData());
    if (!workbook)
        fail(QStringLiteral("cannot create %1").arg(path));
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
    lxw_error error = worksheet_write_string(sheet, 0, 0, "手机号码", nullptr);
    for (int row = 0; error == LXW_NO_ERROR && row < list.entries.size(); ++row)
        error = worksheet_write_string(sheet, lxw_row_t(row + 1), 0,
                                       list.entries[row].toUtf8().constData(), nullptr);
    const lxw_error closed = workbook_close(workbook);
    if (error != LXW_NO_ERROR || closed != LXW_NO_ERROR)
        fail(QStringLiteral("cannot write %1: %2")
                 .arg(path, QString::fromUtf8(lxw_strerror(error ? error : closed))));
}

// Quoted where a CRM quotes: a comma, a quote, a blank or a line end inside.
QString csvField(const QString& text)
{
    const bool quote = std::any_of(text.begin(), text.end(), [](QChar c) {
        return c == u',' || c == u'"' || c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
    });
    if (!quote)
        return text;
    QString doubled = text;
    doubled.replace(u'"', QStringLiteral("\"\""));
    return u'"' + doubled + u'"';
}

void writeCsv(const QString& path, const CustomerList& list)
{
    QString text = QStringLiteral("姓名,手机号码\r\n");
    for (int row = 0; row < list.entries.size(); ++row)
        text += list.names[row] + u',' + csvField(list.entries[row]) + QStringLiteral("\r\n");
    writeBytes(path, text.toUtf8());
}

// The entries as the import command gives them to the list: the reader's lines, empty ones left
// out.
void import(const QString& path, NumberListModel& model)
{
    TextFile::ReadResult file = NumberFile::read(path);
    if (!file)
        fail(QStringLiteral("%1: %2").arg(path, file.reason()));
    file->lines.removeIf([](const TextFile::LineSpan& line) { return line.length == 0; });
    model.setLines(std::move(file->text), std::move(file->lines));
}

// One batch over the list, as fast as answers come, until the run has ended.
void runBatch(const NumberListModel& model, ResultTableModel& results, LookupChannel& channel)
{
    NumberLookup lookup(model, results, channel);
    BatchLookup batch(model, lookup);
    batch.setPace(0);
    QString status;
    QObject::connect(&batch, &BatchLookup::statusText,
                     [&status](const QString& text) { status = text; });
    QEventLoop loop;
    QObject::connect(&batch, &BatchLookup::runningChanged, &loop, [&loop](bool running) {
        if (!running)
            loop.quit();
    });
    batch.clickCommand8();
    if (batch.BatchRunning())
        loop.exec();
    if (status != QStringLiteral("所有号码查询完毕.."))
        fail(QStringLiteral("the run ended with \"%1\"").arg(status));
}

bool isPlainNumber(const QString& entry)
{
    return entry.size() == 11 &&
           std::all_of(entry.begin(), entry.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The entry with its digits as d (ASCII) or D (full-width), blanks shown, to tell forms apart.
QString shapeOf(const QString& entry)
{
    QString shape;
    for (const QChar c : entry) {
        if (c >= u'0' && c <= u'9')
            shape += u'd';
        else if (c >= u'０' && c <= u'９')
            shape += u'D';
        else if (c == u'\t')
            shape += QStringLiteral("\\t");
        else
            shape += c;
    }
    return u'"' + shape + u'"';
}

void measure(const char* label, const QString& path, LookupChannel& channel)
{
    const QLatin1String name(label);
    NumberListModel model;
    import(path, model);
    ResultTableModel results;
    runBatch(model, results, channel);
    const int rows = results.rowCount();
    if (rows != model.rowCount())
        fail(
            QStringLiteral("%1: %2 rows for %3 entries").arg(name).arg(rows).arg(model.rowCount()));

    int failed = 0, junk = 0, form = 0, unplaced = 0, carrierKept = 0;
    QMap<QString, int> failedShapes;
    QStringList unplacedNumbers;
    int formRead = 0; // failed written forms whose row shows the digits: read, but not placed
    for (int row = 0; row < rows; ++row) {
        // The row shows the entry, or the 11 digits asked for it where the engine reads them.
        const QString entry = model.entry(row);
        const std::optional<QString> digits = MobileNumber::digits(entry);
        const QString shown = results.cell(row, ResultTableModel::Phone);
        if (shown != entry && shown != digits)
            fail(QStringLiteral("%1: row %2 is %3 for the entry %4")
                     .arg(name)
                     .arg(row)
                     .arg(shown, entry));
        if (results.cell(row, ResultTableModel::Province) != failedMark)
            continue;
        ++failed;
        carrierKept += results.cell(row, ResultTableModel::CardType) != failedMark;
        if (!digits) {
            ++junk;
        } else if (isPlainNumber(entry)) {
            ++unplaced;
            unplacedNumbers.append(entry);
        } else {
            ++form;
            ++failedShapes[shapeOf(entry)];
            formRead += shown == digits;
        }
    }
    QString shapes;
    for (auto shape = failedShapes.cbegin(); shape != failedShapes.cend(); ++shape)
        shapes += QStringLiteral(" %1 %2;").arg(shape.key()).arg(shape.value());
    std::fprintf(stderr,
                 "bench_customer_list: %s: failed written forms:%s of them read as 11 digits "
                 "(unplaced) %d\n",
                 label, qPrintable(shapes.isEmpty() ? QStringLiteral(" none;") : shapes), formRead);
    std::fprintf(stderr, "bench_customer_list: %s: unplaced: %s\n", label,
                 qPrintable(unplacedNumbers.join(u' ')));
    const double ratio = rows > 0 ? double(failed) / rows : 0.0;
    std::printf("customer list: %s rows %d failed %d (%.1f %%) junk %d form %d unplaced %d "
                "carrier-kept %d ratio %.3f\n",
                label, rows, failed, ratio * 100, junk, form, unplaced, carrierKept, ratio);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString dataDirectory = NumberDataFiles::defaultDirectory();
    const CustomerList list = makeList(dataDirectory);
    std::fprintf(stderr,
                 "bench_customer_list: %d rows: %d distinct numbers (%d drawn uniformly in the "
                 "live segments, the rest from %zu listed prefixes in %d segments), %d repeats, "
                 "%d junk lines, %d numbers in a written form\n",
                 Rows, Distinct, list.uniform, list.prefixes, list.segments, Repeats, Junk,
                 list.writtenRows);

    QTemporaryDir dir;
    if (!dir.isValid())
        fail(QStringLiteral("no temporary folder"));
    const QString text = dir.filePath(QStringLiteral("customers.txt"));
    const QString xlsx = dir.filePath(QStringLiteral("customers.xlsx"));
    const QString csv = dir.filePath(QStringLiteral("customers.csv"));
    writeGbkText(text, list);
    writeXlsx(xlsx, list);
    writeCsv(csv, list);

    // Started as the program starts it: the data loads when asked, the window's lookups go
    // straight in.
    EmbeddedService embedded(dataDirectory);
    if (embedded.start(EmbeddedService::Load::WhenAsked).isEmpty())
        fail(QStringLiteral("the program's own service did not start"));
    const std::unique_ptr<DirectLookupChannel> direct = DirectLookupChannel::into(embedded);
    if (!direct)
        fail(QStringLiteral("no channel into the program's own service"));
    {
        QEventLoop loop;
        QObject::connect(&embedded, &EmbeddedService::dataLoaded, &loop, &QEventLoop::quit);
        QObject::connect(&embedded, &EmbeddedService::dataFailed, [](const QString& why) {
            fail(QStringLiteral("the number data did not load: %1").arg(why));
        });
        embedded.loadData();
        loop.exec();
    }

    measure("gbk-text", text, *direct);
    measure("xlsx", xlsx, *direct);
    measure("csv", csv, *direct);
    return 0;
}
