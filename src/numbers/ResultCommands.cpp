// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultCommands.h"

#include "ResultTableView.h"
#include "tables/ResultExport.h"
#include "tables/ResultSpreadsheet.h"
#include "tables/ResultTableModel.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QItemSelectionModel>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace {

// Told both when the table has no rows before any dialog opens and when a finished write reports
// that it wrote zero rows.
const QString nothingToExport = QStringLiteral("没有可导出的数据!");
const QString cancelled = QStringLiteral("已取消保存");
const QString exportBusy = QStringLiteral("正在导出，请稍候!");

const Platform::FileFilter textFiles{QStringLiteral("文本文件（TXT）"), QStringLiteral("*.txt")};
const Platform::FileFilter excelFiles{QStringLiteral("Excel工作簿（XLSX）"),
                                      QStringLiteral("*.xlsx"), true};
const Platform::FileFilter csvFiles{QStringLiteral("CSV文件（CSV）"), QStringLiteral("*.csv"),
                                    true};

// The formats a split export offers, in the order the choice lists them.
struct SplitFormat {
    // Refers to one of the namespace-scope filters above, which live as long as the program, so
    // the reference stays valid.
    const Platform::FileFilter& files;
    ResultSplit::Writer write;
    // Checked before writing: the largest group is compared with ResultSpreadsheet::MaxSheetRows,
    // and the export is refused if it is larger.
    bool oneSheet; // a group must fit one Excel sheet
};
// Built on first call, once the filters it refers to are constructed; every caller shares the one
// array.
const std::array<SplitFormat, 3>& splitFormats()
{
    // The position here is the index chooseItem returns and m_splitFormat keeps, so reordering
    // changes which format a remembered choice means.
    static const std::array<SplitFormat, 3> formats = {
        SplitFormat{excelFiles, &ResultSpreadsheet::exportXlsx, true},
        SplitFormat{csvFiles, &ResultSpreadsheet::exportCsv, false},
        SplitFormat{textFiles, &ResultExport::ExportListViewContent, false},
    };
    return formats;
}

// What the groups are, as the user's words name them: "按省份导出".
QString groupedBy(ResultSplit::By by)
{
    // No default case, so the compiler can warn about a new enumerator; Carrier breaks to the
    // return below so every path returns a name.
    switch (by) {
    case ResultSplit::By::Province:
        return QStringLiteral("省份");
    case ResultSplit::By::City:
        return QStringLiteral("城市");
    case ResultSplit::By::Carrier:
        break;
    }
    return QStringLiteral("运营商");
}

} // namespace

ResultCommands::ResultCommands(ResultTableView* table, Platform& platform, QUrl siteUrl,
                               QObject* parent)
    : QObject(parent), m_table(table), m_platform(platform),
      m_notice(platform, [this](const QString& text) { emit statusText(text); }),
      m_siteUrl(std::move(siteUrl))
{
}

// Blocks until a running export or split export is done, so files are fully written before the
// commands go; a future never started returns at once.
ResultCommands::~ResultCommands()
{
    m_export.waitForFinished();
    m_splitExport.waitForFinished();
}

// Seven lines joined with CRLF; QStringList::value gives an empty string for a column the row
// lacks, so a short row yields empty fields, not a crash.
QString ResultCommands::clipboardText(const QStringList& row, const QUrl& siteUrl)
{
    return QStringList{
        QStringLiteral("手机号码:") + row.value(ResultTableModel::Phone),
        QStringLiteral("所属省份:") + row.value(ResultTableModel::Province),
        QStringLiteral("所属城市:") + row.value(ResultTableModel::City),
        QStringLiteral("卡 类 型:") + row.value(ResultTableModel::CardType),
        QStringLiteral("更新时间:") + row.value(ResultTableModel::UpdateTime),
        QStringLiteral(" "),
        QStringLiteral("本信息数据由LumivoNorvale提供 | ") + siteUrl.toString(),
    }
        .join(QStringLiteral("\r\n"));
}

// selectedRows() lists only rows whose every column is selected, and the first of them is taken;
// -1 when there is none.
int ResultCommands::selectedRow() const
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.constFirst().row();
}

void ResultCommands::copyRow()
{
    const int row = selectedRow();
    const ResultTableModel* results = m_table->results();
    // A row whose Id cell is empty is treated like no selection at all.
    if (row < 0 || results->cell(row, ResultTableModel::Id).isEmpty()) {
        m_notice.box(m_table->window(), QStringLiteral("请先查询再进行复制操作!"),
                     Platform::Icon::Warning);
        return;
    }
    m_platform.setClipboardText(clipboardText(results->row(row), m_siteUrl));
    const QString copied = QStringLiteral("手机号码:[%1]信息已复制到剪贴板!")
                               .arg(results->cell(row, ResultTableModel::Phone));
    m_notice.echoed(m_table->window(), copied, Platform::Icon::Information);
}

void ResultCommands::removeRow()
{
    const int row = selectedRow();
    ResultTableModel* results = m_table->results();
    if (row < 0 || results->cell(row, ResultTableModel::Id).isEmpty()) {
        m_notice.box(m_table->window(), QStringLiteral("请选择您要删除列表项!"),
                     Platform::Icon::Warning);
        return;
    }
    const QString phone = results->cell(row, ResultTableModel::Phone);
    // The phone is read before removal, since the row is gone afterwards.
    results->removeRowAt(row);
    // The view would select the next row, and a second remove would take a row nobody chose.
    m_table->selectionModel()->clear();
    emit statusText(QStringLiteral("手机号码:[%1]信息已被移除...").arg(phone));
}

void ResultCommands::exportAll()
{
    exportWith(textFiles, &ResultExport::ExportListViewContent);
}

void ResultCommands::exportExcel()
{
    // Refused before the dialog: the user should not pick a file for a workbook that cannot be.
    const int rows = m_table->results()->rowCount();
    // Skipped while an export runs, so exportWith gives the busy notice rather than this one.
    if (!m_exporting && rows > ResultSpreadsheet::MaxSheetRows) {
        m_notice.box(m_table->window(),
                     QStringLiteral("表中有 %1 行，超过 Excel 工作表最多容纳的 %2 行，"
                                    "请使用“导出为CSV”导出全部数据!")
                         .arg(rows)
                         .arg(ResultSpreadsheet::MaxSheetRows),
                     Platform::Icon::Warning);
        return;
    }
    exportWith(excelFiles, &ResultSpreadsheet::exportXlsx);
}

void ResultCommands::exportCsv()
{
    exportWith(csvFiles, &ResultSpreadsheet::exportCsv);
}

void ResultCommands::exportByProvince()
{
    exportSplit(ResultSplit::By::Province);
}

void ResultCommands::exportByCity()
{
    exportSplit(ResultSplit::By::City);
}

void ResultCommands::exportByCarrier()
{
    exportSplit(ResultSplit::By::Carrier);
}

void ResultCommands::exportWith(const Platform::FileFilter& filter, const Writer& write)
{
    if (m_exporting) {
        m_notice.box(m_table->window(), exportBusy, Platform::Icon::Warning);
        return;
    }
    ResultTableModel* results = m_table->results();
    if (results->rowCount() == 0) {
        m_notice.box(m_table->window(), nothingToExport, Platform::Icon::Information);
        return;
    }
    // One remembered path per file pattern: operator[] inserts an empty name the first time, and
    // the chosen path is written back through this reference, so a CSV export proposes the last
    // CSV path, not the last TXT one.
    QString& lastSaveName = m_lastSaveNames[filter.pattern];
    const auto path = m_platform.saveFileName(
        m_table->window(), QStringLiteral("请选择您要保存的位置"), filter, lastSaveName);
    if (!path) {
        m_notice.box(m_table->window(), cancelled, Platform::Icon::Information);
        return;
    }
    const QString& target = *path;
    lastSaveName = target;

    // A million rows take seconds to write: the window goes on meanwhile, and a batch may go on
    // adding rows, so the worker writes the rows as they were when the command was given, as
    // the table showed them.
    m_exporting = true;
    emit statusText(QStringLiteral("正在导出.."));
    // Both the rows and the filter state are fixed now, so the report matches what was written
    // even if the filter changes during the write.
    const ResultTableModel::ShownRows shown = results->shownRows();
    const bool filtered = results->isFiltered();
    // The worker captures only copies, never this or the model, so rows added meanwhile cannot
    // reach it.
    m_export = QtConcurrent::run([shown, write, target] { return write(shown.table(), target); });
    // A watcher, not QFuture::then(this, …): Qt 6.4 checks `this` on the worker's thread, and a
    // window closed at that moment would be posted to after it is gone.
    auto* watcher = new QFutureWatcher<ResultExport::Outcome>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, filtered] {
        watcher->deleteLater();
        // Cleared before the report so a command given from a notice is not refused as busy.
        m_exporting = false;
        reportExport(watcher->result(), filtered);
    });
    watcher->setFuture(m_export);
}

void ResultCommands::reportExport(const ResultExport::Outcome& outcome, bool filtered)
{
    // A failed write leaves no count; only its reason is shown.
    if (!outcome) {
        m_notice.finished(m_table->window(), QStringLiteral("导出失败：%1!").arg(outcome.reason()),
                          Platform::Icon::Warning);
        return;
    }
    if (outcome->rows == 0) {
        m_notice.finished(m_table->window(), nothingToExport, Platform::Icon::Information);
        return;
    }
    // A filtered export states how many rows it wrote; an unfiltered one only that all were
    // written.
    m_notice.finished(m_table->window(),
                      filtered ? QStringLiteral("成功导出筛选后的 %1 行数据!").arg(outcome->rows)
                               : QStringLiteral("成功导出全部数据!"),
                      Platform::Icon::Information);
    // Written, but not all as the table holds it: the user learns where to look.
    if (!outcome->notice.isEmpty())
        m_notice.box(m_table->window(), outcome->notice + u'!', Platform::Icon::Warning);
}

void ResultCommands::exportSplit(ResultSplit::By by)
{
    QWidget* window = m_table->window();
    if (m_exporting) {
        m_notice.box(window, exportBusy, Platform::Icon::Warning);
        return;
    }
    ResultTableModel* results = m_table->results();
    if (results->rowCount() == 0) {
        m_notice.box(window, nothingToExport, Platform::Icon::Information);
        return;
    }
    const std::optional<QString> folder =
        m_platform.saveFolderName(window, QStringLiteral("请选择您要保存的文件夹"));
    // An empty folder name is taken as a cancel, like no answer at all.
    if (!folder || folder->isEmpty()) {
        m_notice.box(window, cancelled, Platform::Icon::Information);
        return;
    }
    QStringList labels;
    for (const SplitFormat& format : splitFormats())
        labels.append(format.files.label);
    const std::optional<int> chosen = m_platform.chooseItem(
        window, Notice::title(), QStringLiteral("请选择导出的文件格式："), labels, m_splitFormat);
    if (!chosen) {
        m_notice.box(window, cancelled, Platform::Icon::Information);
        return;
    }
    m_splitFormat = *chosen;
    // at() throws on an index outside the three formats rather than reading past the array.
    const SplitFormat& format = splitFormats().at(std::size_t(*chosen));

    // The names asked about are the names written: both come from this one copy of the rows.
    const ResultTable rows = results->snapshot();
    // Read from the same moment as the copy, so the report's wording matches the rows written.
    const bool filtered = results->isFiltered();
    // The table may have been emptied while a dialog was open.
    if (rows.rowCount() == 0) {
        m_notice.box(window, nothingToExport, Platform::Icon::Information);
        return;
    }
    // The pattern minus its star: "*.xlsx" gives ".xlsx" for the group file names.
    const QString extension = format.files.pattern.mid(1);
    const QVector<ResultSplit::Group> groups = ResultSplit::groups(rows, by, extension);
    // Only the Excel format has a per-sheet limit; CSV and text groups may be any size.
    if (format.oneSheet) {
        const auto largest =
            std::max_element(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
                return a.rows.size() < b.rows.size();
            });
        // max_element returns end() on no groups, which skips the check.
        if (largest != groups.end() && largest->rows.size() > ResultSpreadsheet::MaxSheetRows) {
            m_notice.box(window,
                         QStringLiteral("“%1”有 %2 行，超过 Excel 工作表最多容纳的 %3 行，"
                                        "请选择CSV或文本格式导出!")
                             .arg(largest->name)
                             .arg(largest->rows.size())
                             .arg(ResultSpreadsheet::MaxSheetRows),
                         Platform::Icon::Warning);
            return;
        }
    }
    // Overwrites are asked about once for all groups: with three existing files the question names
    // the count 3 and the first file.
    const QDir into(*folder);
    QStringList existing;
    for (const ResultSplit::Group& group : groups)
        if (QFileInfo::exists(into.filePath(group.fileName)))
            existing.append(group.fileName);
    if (!existing.isEmpty()) {
        const QString question =
            existing.size() == 1
                ? QStringLiteral("所选文件夹中已有文件“%1”，是否覆盖?").arg(existing.first())
                : QStringLiteral("所选文件夹中已有 %1 个同名文件（如“%2”），是否全部覆盖?")
                      .arg(existing.size())
                      .arg(existing.first());
        if (!m_platform.ask(window, question, Notice::title(), Platform::Icon::Information)) {
            m_notice.box(window, cancelled, Platform::Icon::Information);
            return;
        }
    }

    m_exporting = true;
    emit statusText(QStringLiteral("正在导出.."));
    // Kept outside the worker so progress signals can report done against the same total.
    const qsizetype total = rows.rowCount();
    // Raised before the first progress signal so listeners are ready when 0 of total arrives.
    emit splitExportingChanged(true);
    emit splitProgressed(0, total);
    const ResultSplit::Writer write = format.write;
    const QString target = *folder;
    m_splitExport =
        QtConcurrent::run([rows, groups, target, write](QPromise<ResultSplit::Outcome>& promise) {
            promise.setProgressRange(0, rows.rowCount());
            promise.addResult(ResultSplit::write(rows, groups, target, write, [&promise](int done) {
                promise.setProgressValue(done);
            }));
        });
    auto* watcher = new QFutureWatcher<ResultSplit::Outcome>(this);
    // The watcher delivers progress on this object's thread, so listeners may touch widgets.
    connect(watcher, &QFutureWatcherBase::progressValueChanged, this,
            [this, total](int done) { emit splitProgressed(done, total); });
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, by, target, filtered] {
        watcher->deleteLater();
        m_exporting = false;
        // Lowered before the report, so whatever reacts to it is already back when the notice
        // shows.
        emit splitExportingChanged(false);
        reportSplit(by, target, watcher->result(), filtered);
    });
    watcher->setFuture(m_splitExport);
}

void ResultCommands::reportSplit(ResultSplit::By by, const QString& folder,
                                 const ResultSplit::Outcome& outcome, bool filtered)
{
    QWidget* window = m_table->window();
    const QString shownFolder = QDir::toNativeSeparators(folder);
    if (!outcome) {
        const ResultSplit::Failed& failed = outcome.reason();
        QString text = QStringLiteral("“%1”导出失败：%2").arg(failed.fileName, failed.reason);
        // Files written before the failing one stay on disk; the message tells how many and where,
        // or that none were written.
        if (failed.before.files > 0)
            text += QStringLiteral("；此前已导出 %1 个文件，共 %2 行，保存在：%3")
                        .arg(failed.before.files)
                        .arg(failed.before.rows)
                        .arg(shownFolder);
        else
            text += QStringLiteral("，没有导出任何文件!");
        m_notice.finished(window, text, Platform::Icon::Warning);
        return;
    }
    // The %3 slot gets "筛选后的" for a filtered table and an empty string otherwise, so the sentence
    // reads right either way.
    m_notice.finished(window,
                      QStringLiteral("已按%1导出 %2 个文件，共%3 %4 行，保存在：%5")
                          .arg(groupedBy(by))
                          .arg(outcome->files)
                          .arg(filtered ? QStringLiteral("筛选后的") : QString())
                          .arg(outcome->rows)
                          .arg(shownFolder),
                      Platform::Icon::Information);
    // Written, but not all as the table holds it: the user learns which file to look at.
    if (!outcome->notice.isEmpty())
        m_notice.box(window, outcome->notice + u'!', Platform::Icon::Warning);
}

void ResultCommands::clearTable()
{
    // The table is emptied only after the user confirms.
    if (m_platform.ask(m_table->window(), QStringLiteral("是否确定清空查询列表?"), Notice::title(),
                       Platform::Icon::Information))
        m_table->results()->clear();
}
