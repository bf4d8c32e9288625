// Shows the pointing hand over a folder row's buttons and error list in the account page's tree.
#pragma once

#include <QObject>

namespace HVC {

class FolderStatusModel;
class FolderStatusView;

// An event filter of the folder tree, made by the account page (its parent); consumes nothing.
// Main thread only.
class MouseCursorChanger : public QObject
{
    Q_OBJECT
public:
    explicit MouseCursorChanger(QObject *parent);

    bool eventFilter(QObject *watched, QEvent *event) override;

    FolderStatusView *folderList = nullptr;
    FolderStatusModel *model = nullptr;
};

} // namespace HVC
