// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Notice.h"
#include "platform/Platform.h"
#include "tables/ResultExport.h"
#include "tables/ResultSplit.h"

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
    // One file per group in a folder the user picks, in the format the user picks.
    void exportByProvince(); // dcsf "按省份导出"
    void exportByCity();     // dccs "按城市导出"
    void exportByCarrier();  // dcyys "按运营商导出"
    void clearTable();       // cll "清空查询列表"

signals:
    void statusText(const QString& text);
    // A split export is being written, or has ended.
    void splitExportingChanged(bool exporting);
    // The rows of a split export written so far, of `total`.
    void splitProgressed(qsizetype done, qsizetype total);

private:
    using Writer = std::function<ResultExport::Outcome(const ResultTable&, const QString&)>;

    int selectedRow() const;
    // The flow every export shares: nothing to export, the save dialog, cancel, the file
    // written on a worker from a snapshot, the outcome when it ends.
    void exportWith(const Platform::FileFilter& filter, const Writer& write);
    // `filtered`: the table showed the rows a filter took.
    void reportExport(const ResultExport::Outcome& outcome, bool filtered);
    // The split export's flow: the folder, the format, the question before files are replaced,
    // then the files written on a worker from a snapshot.
    void exportSplit(ResultSplit::By by);
    // `filtered`: the table showed the rows a filter took.
    void reportSplit(ResultSplit::By by, const QString& folder, const ResultSplit::Outcome& outcome,
                     bool filtered);

    ResultTableView* m_table;
    Platform& m_platform;
    Notice m_notice;
    QUrl m_siteUrl;
    // The save dialog proposes the file chosen the time before for the same kind of file.
    QHash<QString, QString> m_lastSaveNames;
    QFuture<ResultExport::Outcome> m_export; // the export being written, if any
    QFuture<ResultSplit::Outcome> m_splitExport;
    bool m_exporting = false;
    int m_splitFormat = 0; // the format chosen the time before
};
