// Paints the rows of an account page's folder list: folder cards with status, messages and
// progress, the add-folder button row, and plain sub-folder rows; and says where its buttons lie.
#pragma once

#include <QIcon>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

class QFontMetrics;

namespace HVC {

// Owned by the account page, which installs it on its view. Main thread only.
class FolderStatusDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // The item-data roles the folder model answers for a folder row; the add-folder row answers
    // AddFolderRowRole (true) only.
    enum RowDataRole {
        AliasTextRole = Qt::UserRole + 100, // 356
        TitleTextRole,                      // QString
        LocalPathTextRole,                  // QString
        RemotePathTextRole,                 // QString
        ConflictTextsRole,                  // QStringList
        ErrorTextsRole,                     // QStringList
        InfoTextsRole,                      // QStringList
        PausedStateRole,                    // bool
        StateIconRole,                      // QIcon
        ConnectedStateRole,                 // bool
        ProgressPercentRole,                // int
        ProgressOverallTextRole,            // QString
        ProgressItemTextRole,               // QString
        AddFolderRowRole,                   // bool, 369
        SyncModeTextRole,                   // QString
        SandboxAccessRole,                  // bool, 371
    };
    Q_ENUM(RowDataRole)

    FolderStatusDelegate();

    void paint(
        QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
        const QModelIndex &index) override;

    static QString addFolderText();
    static int rootFolderHeightWithoutErrors(const QFontMetrics &fm, const QFontMetrics &aliasFm);
    // The message boxes' area of a folder row.
    static QRect errorsListRect(QRect within);
    static QRect optionsButtonRect(QRect within, Qt::LayoutDirection direction);
    static QRect addButtonRect(QRect within, Qt::LayoutDirection direction);
    static QRect sandboxButtonRect(QRect within);

    [[nodiscard]] QPersistentModelIndex pressedIndex() const { return _pressedIndex; }

public slots:
    void slotStyleChanged();

private:
    void customizeStyle();

    QPersistentModelIndex _pressedIndex;
    QIcon _iconMore;
};

} // namespace HVC
