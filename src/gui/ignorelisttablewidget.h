// A table editor for one exclude-pattern file: one row per pattern with its "Allow Deletion" flag.
#pragma once

#include <QWidget>

class QIODevice;
class QLabel;
class QPushButton;
class QTableWidget;

namespace HVC {

// Holds nothing but its rows. Read-only rows are shown, never written. A pattern read after a
// "#!version" line keeps that line and is written back after it, so the guard still applies.
// Main thread only.
class IgnoreListTableWidget : public QWidget
{
    Q_OBJECT
public:
    explicit IgnoreListTableWidget(QWidget *parent = nullptr);
    ~IgnoreListTableWidget() override;

    // Appends the file's patterns. A list of a sync folder (syncRoot given; file below it) is read
    // beneath the folder's handle, and only as a regular file: a link, FIFO, socket or device at its
    // name is never followed, read or waited for, and gives false with the text to show in
    // error. A missing list, and the program's own list by its name, give true.
    bool readIgnoreFile(const QString &file, bool readOnly = false, const QString &syncRoot = QString(),
        QString *error = nullptr);
    int addPattern(const QString &pattern, bool deletable, bool readOnly, const QString &versionGuard = {});
    // For read-only rows added from now on.
    void setReadOnlyTooltip(const QString &tooltip) { _readOnlyTooltip = tooltip; }

    [[nodiscard]] QTableWidget *table() const { return _table; }

public slots:
    void slotRemoveAllItems();
    // True when the file now holds the table's patterns. Every folder rediscovers either way. A
    // list of a sync folder (syncRoot given; file below it) is written beneath the folder's
    // handle, so a folder on the way swapped for a link is refused, never written through, and
    // only in the place of a regular file or nothing: a link or another kind at its name stays.
    bool slotWriteIgnoreFile(const QString &file, const QString &syncRoot = QString());

private slots:
    void slotItemSelectionChanged();
    void slotRemoveCurrentItem();
    void slotAddPattern();

private:
    // The file's bytes for the table's patterns.
    [[nodiscard]] QByteArray ignoreFileContent() const;
    // Appends the patterns of the open list.
    void readIgnoreLines(QIODevice &ignores, bool readOnly);

    QTableWidget *_table = nullptr;
    QPushButton *_addButton = nullptr;
    QPushButton *_removeButton = nullptr;
    QPushButton *_removeAllButton = nullptr;
    QString _readOnlyTooltip;
};

} // namespace HVC
