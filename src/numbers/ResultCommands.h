#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class Platform;
class ResultTableView;

// The commands of the result table's pop-up menu: copy, remove, export and clear.
class ResultCommands final : public QObject {
    Q_OBJECT
public:
    ResultCommands(ResultTableView* table, Platform& platform, QUrl siteUrl,
                   QObject* parent = nullptr);

    // The seven lines a copied row puts on the clipboard, joined by CR LF.
    static QString clipboardText(const QStringList& row, const QUrl& siteUrl);

    void copyRow();    // cpp "复制此号信息"
    void removeRow();  // ycxxx "移除此项信息"
    void exportAll();  // dcqb "导出全部信息"
    void clearTable(); // cll "清空查询列表"

signals:
    void statusText(const QString& text);

private:
    int selectedRow() const;

    ResultTableView* m_table;
    Platform& m_platform;
    QUrl m_siteUrl;
    QString m_lastSaveName; // the save dialog proposes the file chosen the time before
};
