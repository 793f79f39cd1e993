// SPDX-License-Identifier: GPL-3.0-or-later
#include "DataNotice.h"

#include "data/PrefixOverrides.h"
#include "text/GuardedFile.h"

#include <QDir>
#include <cstring>

namespace {

// The reader's reasons in the window's language.
QString unreadableReason(const GuardedFile::Problem& problem)
{
    using enum GuardedFile::Refusal;
    // Folder and NotRegular give the same text. SystemError breaks out of the switch to the line
    // below, which reports the system's own message.
    switch (problem.refusal) {
    case Folder:
    case NotRegular:
        return QStringLiteral("不是普通文件");
    case TooLarge:
        return QStringLiteral("文件大于 64 MiB");
    case Changed:
        return QStringLiteral("读取时文件被改动，请写成新文件后改名替换");
    case Missing:
        return QStringLiteral("文件不存在");
    case NoPermission:
        return QStringLiteral("没有读取权限");
    case SystemError:
        break;
    }
    // The text from strerror is in the local 8-bit encoding, so it is decoded as such and not as
    // UTF-8.
    return QStringLiteral("系统错误：%1").arg(QString::fromLocal8Bit(std::strerror(problem.error)));
}

QString reasonOf(const OverridesProblem& problem)
{
    using enum OverridesProblem::Kind;
    // One value serves several kinds of problem: the field count, the prefix, or the rejected
    // name.
    const QString value = QString::fromStdString(problem.value);
    // Only the line-specific kinds use this prefix. Unreadable, NoLineEnd and Empty concern the
    // whole file and leave it out.
    const QString at = QStringLiteral("第 %1 行：").arg(problem.line);
    switch (problem.kind) {
    case Unreadable:
        return QStringLiteral("无法读取：%1").arg(unreadableReason(problem.unreadable));
    case NoLineEnd:
        return QStringLiteral("文件末尾没有换行，可能还在写入（请写成新文件，再改名替换旧文件）");
    case NotUtf8:
        return at + QStringLiteral("不是 UTF-8 文本");
    case FieldCount:
        return at + QStringLiteral("应为号段、省份、城市、运营商，可再加区号、邮编，以制表符分隔；"
                                   "此行有 %1 栏")
                        .arg(value);
    case PrefixDigits:
        return at + QStringLiteral("号段“%1”不是 3 到 7 位数字").arg(value);
    case PrefixSegment:
        return at + QStringLiteral("号段“%1”不在手机号段（130 至 199）内").arg(value);
    case Province:
        return at + QStringLiteral("“%1”不是省级名称").arg(value);
    case Carrier:
        return at + QStringLiteral("“%1”不是运营商（移动、联通、电信、广电，或其后加 /虚拟、"
                                   "/物联网、/卫星）")
                        .arg(value);
    case AreaCode:
        return at + QStringLiteral("“%1”不是区号（0 加 2 或 3 位数字）").arg(value);
    case Zip:
        return at + QStringLiteral("“%1”不是邮编（6 位数字）").arg(value);
    case Empty:
        return QStringLiteral("文件中没有号段，可能正在改写（请写成新文件，再改名替换旧文件）；"
                              "有意留空的文件请写一行 “# empty”");
    }
    // A kind outside the listed enumerators still yields the line prefix rather than an empty
    // string.
    return at;
}

} // namespace

namespace DataNotice {

QString overridesRefused(const QString& file, const OverridesProblem& problem)
{
    // The path is shown with native separators on the first line, and the reason goes on the
    // second.
    return QStringLiteral("文件：%1\n%2").arg(QDir::toNativeSeparators(file), reasonOf(problem));
}

} // namespace DataNotice
