// The "Log Output" window: turns logging into the temporary log folder on and off and opens that
// folder.
#pragma once

#include <QDialog>

namespace HVC {

// One for the program's lifetime, without a parent, made by the tray controller on the first
// request; closing hides it. Main thread only.
class LogBrowser : public QDialog
{
    Q_OBJECT
public:
    explicit LogBrowser(QWidget *parent = nullptr);
    ~LogBrowser() override;

protected slots:
    void togglePermanentLogging(bool enabled);

protected:
    void closeEvent(QCloseEvent *event) override;
};

} // namespace HVC
