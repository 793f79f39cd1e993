// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Notice.h"
#include "platform/Platform.h"
#include "tables/ResultExport.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class ResultTable;
class ResultTableModel;
class ResultTableView;

// The commands of the result table's pop-up menu: copy, remove, the exports and clear.
class ResultCommands final : public QObject {
    Q_OBJECT
public:
    ResultCommands(ResultTableView* table, Platform& platform, QUrl siteUrl,
                   QObject* parent = nullptr);
    // Waits for an export still being written.
    ~ResultCommands() override;

    // The seven lines a copied row puts on the clipboard, joined by CR LF.
    static QString clipboardText(const QStringList& row, const QUrl& siteUrl);

    void copyRow();   // cpp "复制此号信息"
    void removeRow(); // ycxxx "移除此项信息"
    // Each export is written off the GUI thread; while one is written the others wait.
    void exportAll();   // dcqb "导出全部信息"
    void exportExcel(); // dcexcel "导出为Excel"
    void exportCsv();   // dccsv "导出为CSV"
    void clearTable();  // cll "清空查询列表"

signals:
    void statusText(const QString& text);

private:
    using Writer = std::function<ResultExport::Outcome(const ResultTable&, const QString&)>;

    int selectedRow() const;
    // The flow every export shares: nothing to export, the save dialog, cancel, the file
    // written on a worker from a snapshot, the outcome when it ends.
    void exportWith(const Platform::FileFilter& filter, const Writer& write);
    // `filtered`: the table showed the rows a filter took.
    void reportExport(const ResultExport::Outcome& outcome, bool filtered);

    ResultTableView* m_table;
    Platform& m_platform;
    Notice m_notice;
    QUrl m_siteUrl;
    // The save dialog proposes the file chosen the time before for the same kind of file.
    QHash<QString, QString> m_lastSaveNames;
    QFuture<ResultExport::Outcome> m_export; // the export being written, if any
    bool m_exporting = false;
};
