// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultSplit.h"

#include "ResultSummary.h"
#include "ResultTable.h"

#include <QDir>
#include <QHash>
#include <QSet>
#include <array>

namespace {

using ResultSummary::failedLabel;
using ResultSummary::unknownLabel;

// Windows opens these as devices, whatever the extension after them.
constexpr std::array deviceNames = {
    u"CON",  u"PRN",  u"AUX",  u"NUL",  u"CONIN$", u"CONOUT$", u"COM0", u"COM1",
    u"COM2", u"COM3", u"COM4", u"COM5", u"COM6",   u"COM7",    u"COM8", u"COM9",
    u"COM¹", u"COM²", u"COM³", u"LPT0", u"LPT1",   u"LPT2",    u"LPT3", u"LPT4",
    u"LPT5", u"LPT6", u"LPT7", u"LPT8", u"LPT9",   u"LPT¹",    u"LPT²", u"LPT³",
};

bool isUnsafe(char32_t c)
{
    // Controls below 0x20 and the characters Windows reserves in file names.
    if (c < 0x20 || QStringView(u"<>:\"/\\|?*").contains(QChar(c)))
        return true;
    switch (QChar::category(c)) {
    case QChar::Other_Control: // C1 controls too
    case QChar::Other_Format:  // a direction override would show the name backwards
    // Reached for a lone surrogate, since replacedUnsafe passes only whole pairs as one code
    // point.
    case QChar::Other_Surrogate:
        return true;
    default:
        return false;
    }
}

QString replacedUnsafe(QStringView name)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        // A pair is judged as one code point, and an unsafe pair becomes a single underscore, not
        // two.
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            const char32_t pair = QChar::surrogateToUcs4(c, name[i + 1]);
            if (isUnsafe(pair)) {
                out += u'_';
            } else {
                out += c;
                out += name[i + 1];
            }
            ++i;
            continue;
        }
        out += isUnsafe(c.unicode()) ? QChar(u'_') : c; // a lone surrogate is unsafe too
    }
    return out;
}

// Blanks at both ends and dots at the end go, as Windows drops them; a leading dot hides the
// file on Linux.
void trim(QString& name)
{
    qsizetype end = name.size();
    // Trailing blanks and dots go together: "name. ." becomes "name".
    while (end > 0 && (name[end - 1].isSpace() || name[end - 1] == u'.'))
        --end;
    qsizetype begin = 0;
    while (begin < end && name[begin].isSpace())
        ++begin;
    name = name.sliced(begin, end - begin);
    // A leading dot is replaced rather than removed, so a name such as ".a" keeps its length as
    // "_a".
    if (name.startsWith(u'.'))
        name[0] = u'_';
}

void avoidDeviceName(QString& name)
{
    // The device check looks at the part before the first dot with trailing blanks dropped: "con
    // .txt" matches CON and becomes "con_ .txt".
    qsizetype stem = name.indexOf(u'.');
    if (stem < 0)
        stem = name.size();
    while (stem > 0 && name[stem - 1].isSpace())
        --stem;
    const QStringView head = QStringView(name).first(stem);
    for (const char16_t* device : deviceNames) {
        if (head.compare(QStringView(device), Qt::CaseInsensitive) == 0) {
            name.insert(stem, u'_');
            return;
        }
    }
}

qsizetype utf8Bytes(char32_t c)
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// The longest start of `name` within `maxBytes` of UTF-8, a surrogate pair kept whole.
void cutToBytes(QString& name, int maxBytes)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        // A high surrogate with a unit after it counts as 4 bytes and both units advance together,
        // so truncate(i) keeps or drops the pair whole.
        const bool pair = name[i].isHighSurrogate() && i + 1 < name.size();
        bytes += pair ? 4 : utf8Bytes(name[i].unicode());
        if (bytes > maxBytes) {
            name.truncate(i);
            return;
        }
        i += pair;
    }
}

} // namespace

namespace ResultSplit {

QString groupName(By by, QStringView province, QStringView city, QStringView carrier)
{
    // A failed row goes to the failed group whatever the grouping.
    if (province == failedLabel)
        return failedLabel;
    const auto known = [](QStringView text) {
        return text.isEmpty() ? unknownLabel : text.toString();
    };
    switch (by) {
    case By::Province:
        return known(province);
    case By::City:
        if (province.isEmpty())
            return unknownLabel;
        // When city and province are the same text the group is named once, not "X-X".
        if (city == province)
            return province.toString();
        // A known province with an empty city gives the province, a hyphen and unknownLabel.
        return province.toString() + u'-' + known(city);
    case By::Carrier:
        return known(carrier);
    }
    return unknownLabel;
}

QVector<Group> groups(const ResultTable& table, By by, const QString& extension)
{
    // Rows hold their texts as indices, so a million rows are grouped by numbers: each key is
    // named once, and keys of one name (an empty cell and "未知") share a group. A province or a
    // carrier is its text's index; a city is the pair of indices, province and city.
    QVector<int> groupOfText(table.textCount(), -1);
    QHash<quint64, int> groupOfPair;
    QHash<QString, int> groupOfName;
    QVector<Group> found;
    const auto groupOf = [&](int row) {
        QString scratch;
        const QString name = groupName(by, table.cellView(row, ResultTable::Province, scratch),
                                       table.cellView(row, ResultTable::City, scratch),
                                       table.cellView(row, ResultTable::CardType, scratch));
        // Different keys can yield one name, such as an empty cell and unknownLabel; the name
        // lookup puts them in the same group.
        auto named = groupOfName.constFind(name);
        if (named != groupOfName.constEnd())
            return *named;
        found.append({name, {}, {}});
        return *groupOfName.insert(name, int(found.size() - 1));
    };
    // A failed row's group whatever its other cells say.
    const quint32 failedText = table.indexOfText(failedLabel);
    int failed = -1;
    const auto pairGroup = [&groupOfPair](quint32 province, quint32 city) -> int& {
        // Packs the province and city indices into one 64-bit key, each in 32 bits.
        const quint64 key = quint64(province) << 32 | city;
        auto slot = groupOfPair.find(key);
        // A new pair gets -1, so its first row goes through groupOf to be named.
        if (slot == groupOfPair.end())
            slot = groupOfPair.insert(key, -1);
        return *slot;
    };
    // Each row resolves a pointer to its key's group slot in groupOfText, failed or groupOfPair;
    // groupOf inserts only into groupOfName and found, so the slot stays valid while the row is
    // placed.
    for (int row = 0; row < table.rowCount(); ++row) {
        const quint32 province = table.textIndex(row, ResultTable::Province);
        int* group = nullptr;
        if (failedText != 0 && province == failedText)
            group = &failed;
        else if (by == By::Province)
            group = &groupOfText[province];
        else if (by == By::Carrier)
            group = &groupOfText[table.textIndex(row, ResultTable::CardType)];
        else
            group = &pairGroup(province, table.textIndex(row, ResultTable::City));
        // Groups are listed in the order their first rows appear, and rows within a group keep
        // table order.
        if (*group < 0)
            *group = groupOf(row);
        found[*group].rows.append(row);
    }
    QStringList names;
    for (const Group& group : found)
        names.append(group.name);
    // fileNames returns one name per group, index for index, so they are paired by position.
    const QStringList files = fileNames(names, extension);
    for (qsizetype i = 0; i < found.size(); ++i)
        found[i].fileName = files[i];
    return found;
}

QString safeName(QStringView name, int maxBytes)
{
    QString safe = replacedUnsafe(name);
    trim(safe);
    avoidDeviceName(safe);
    // Cutting can leave a trailing blank or dot, hence the second trim; a name emptied by the
    // steps becomes "_".
    cutToBytes(safe, maxBytes);
    trim(safe);
    if (safe.isEmpty())
        safe = QStringLiteral("_");
    return safe;
}

QStringList fileNames(const QStringList& names, const QString& extension)
{
    // The room left for the stem is the byte cap less the extension's UTF-8 bytes.
    const int room = MaxNameBytes - int(extension.toUtf8().size());
    QSet<QString> taken;
    QStringList files;
    files.reserve(names.size());
    for (const QString& name : names) {
        QString file = safeName(name, room) + extension;
        // Clashes are found case-folded, as on a case-insensitive file system: "a/b" and "a_b"
        // both give "a_b", so the second becomes "a_b (2)". The stem is cut again so the suffix
        // fits the room.
        for (int copy = 2; taken.contains(file.toCaseFolded()); ++copy) {
            const QString number = QStringLiteral(" (%1)").arg(copy);
            file = safeName(name, room - int(number.size())) + number + extension;
        }
        taken.insert(file.toCaseFolded());
        files.append(file);
    }
    return files;
}

Outcome write(const ResultTable& table, const QVector<Group>& groups, const QString& folder,
              const Writer& write, const std::function<void(int rows)>& progress)
{
    const QDir into(folder);
    Written done;
    for (const Group& group : groups) {
        // Each group's rows are written as a table of their own, to a file in the folder.
        const ResultExport::Outcome outcome =
            write(table.subset(group.rows), into.filePath(group.fileName));
        if (!outcome)
            return Failure{Failed{group.fileName, outcome.reason(), done}};
        ++done.files;
        done.rows += outcome->rows;
        // Only the first file's notice is kept, prefixed with that file's name.
        if (done.notice.isEmpty() && !outcome->notice.isEmpty())
            done.notice = QStringLiteral("“%1”：%2").arg(group.fileName, outcome->notice);
        // The progress callback receives the running row total after each file.
        if (progress)
            progress(done.rows);
    }
    return done;
}

} // namespace ResultSplit
