// The "Ignored Files Editor": the user's global exclude list, the switch for hidden files and the
// fixed rows the program always excludes.
#pragma once

#include <QDialog>

class QAbstractButton;
class QCheckBox;
class QDialogButtonBox;

namespace HVC {

class IgnoreListTableWidget;

// Opened by the General page, deleted when closed. Nothing is written until OK. Main thread only.
class IgnoreListEditor : public QDialog
{
    Q_OBJECT
public:
    explicit IgnoreListEditor(QWidget *parent = nullptr);
    ~IgnoreListEditor() override;

    [[nodiscard]] bool ignoreHiddenFiles() const;
    [[nodiscard]] IgnoreListTableWidget *tableWidget() const { return _table; }

private slots:
    void slotRestoreDefaults(QAbstractButton *button);

private:
    void setupTableReadOnlyItems();

    QCheckBox *_syncHiddenFiles = nullptr;
    IgnoreListTableWidget *_table = nullptr;
    QDialogButtonBox *_buttonBox = nullptr;
    QString _userExcludeFile;
};

} // namespace HVC
