// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultCommands.h"

#include "ResultTableView.h"
#include "tables/ResultExport.h"
#include "tables/ResultSpreadsheet.h"
#include "tables/ResultTableModel.h"

#include <QFutureWatcher>
#include <QItemSelectionModel>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString nothingToExport = QStringLiteral("没有可导出的数据!");

} // namespace

ResultCommands::ResultCommands(ResultTableView* table, Platform& platform, QUrl siteUrl,
                               QObject* parent)
    : QObject(parent), m_table(table), m_platform(platform),
      m_notice(platform, [this](const QString& text) { emit statusText(text); }),
      m_siteUrl(std::move(siteUrl))
{
}

ResultCommands::~ResultCommands()
{
    m_export.waitForFinished();
}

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

int ResultCommands::selectedRow() const
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.constFirst().row();
}

void ResultCommands::copyRow()
{
    const int row = selectedRow();
    const ResultTableModel* results = m_table->results();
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
    results->removeRowAt(row);
    // The view would select the next row, and a second remove would take a row nobody chose.
    m_table->selectionModel()->clear();
    emit statusText(QStringLiteral("手机号码:[%1]信息已被移除...").arg(phone));
}

void ResultCommands::exportAll()
{
    exportWith({QStringLiteral("文本文件（TXT）"), QStringLiteral("*.txt")},
               &ResultExport::ExportListViewContent);
}

void ResultCommands::exportExcel()
{
    // Refused before the dialog: the user should not pick a file for a workbook that cannot be.
    const int rows = m_table->results()->rowCount();
    if (!m_exporting && rows > ResultSpreadsheet::MaxSheetRows) {
        m_notice.box(m_table->window(),
                     QStringLiteral("表中有 %1 行，超过 Excel 工作表最多容纳的 %2 行，"
                                    "请使用“导出为CSV”导出全部数据!")
                         .arg(rows)
                         .arg(ResultSpreadsheet::MaxSheetRows),
                     Platform::Icon::Warning);
        return;
    }
    exportWith({QStringLiteral("Excel工作簿（XLSX）"), QStringLiteral("*.xlsx"), true},
               &ResultSpreadsheet::exportXlsx);
}

void ResultCommands::exportCsv()
{
    exportWith({QStringLiteral("CSV文件（CSV）"), QStringLiteral("*.csv"), true},
               &ResultSpreadsheet::exportCsv);
}

void ResultCommands::exportWith(const Platform::FileFilter& filter, const Writer& write)
{
    if (m_exporting) {
        m_notice.box(m_table->window(), QStringLiteral("正在导出，请稍候!"),
                     Platform::Icon::Warning);
        return;
    }
    ResultTableModel* results = m_table->results();
    if (results->rowCount() == 0) {
        m_notice.box(m_table->window(), nothingToExport, Platform::Icon::Information);
        return;
    }
    QString& lastSaveName = m_lastSaveNames[filter.pattern];
    const auto path = m_platform.saveFileName(
        m_table->window(), QStringLiteral("请选择您要保存的位置"), filter, lastSaveName);
    if (!path) {
        m_notice.box(m_table->window(), QStringLiteral("已取消保存"), Platform::Icon::Information);
        return;
    }
    const QString& target = *path;
    lastSaveName = target;

    // A million rows take seconds to write: the window goes on meanwhile, and a batch may go on
    // adding rows, so the worker writes the rows as they were when the command was given, as
    // the table showed them.
    m_exporting = true;
    emit statusText(QStringLiteral("正在导出.."));
    const ResultTableModel::ShownRows shown = results->shownRows();
    const bool filtered = results->isFiltered();
    m_export = QtConcurrent::run([shown, write, target] { return write(shown.table(), target); });
    // A watcher, not QFuture::then(this, …): Qt 6.4 checks `this` on the worker's thread, and a
    // window closed at that moment would be posted to after it is gone.
    auto* watcher = new QFutureWatcher<ResultExport::Outcome>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, filtered] {
        watcher->deleteLater();
        m_exporting = false;
        reportExport(watcher->result(), filtered);
    });
    watcher->setFuture(m_export);
}

void ResultCommands::reportExport(const ResultExport::Outcome& outcome, bool filtered)
{
    if (!outcome) {
        m_notice.finished(m_table->window(), QStringLiteral("导出失败：%1!").arg(outcome.reason()),
                          Platform::Icon::Warning);
        return;
    }
    if (outcome->rows == 0) {
        m_notice.finished(m_table->window(), nothingToExport, Platform::Icon::Information);
        return;
    }
    m_notice.finished(m_table->window(),
                      filtered ? QStringLiteral("成功导出筛选后的 %1 行数据!").arg(outcome->rows)
                               : QStringLiteral("成功导出全部数据!"),
                      Platform::Icon::Information);
    // Written, but not all as the table holds it: the user learns where to look.
    if (!outcome->notice.isEmpty())
        m_notice.box(m_table->window(), outcome->notice + u'!', Platform::Icon::Warning);
}

void ResultCommands::clearTable()
{
    if (m_platform.ask(m_table->window(), QStringLiteral("是否确定清空查询列表?"), Notice::title(),
                       Platform::Icon::Information))
        m_table->results()->clear();
}
