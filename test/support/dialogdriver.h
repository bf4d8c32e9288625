// Answers dialogs the code under test opens, on the display-less platform: it waits in the event
// loop for the next top-level dialog and acts on it as a user would.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

namespace TestSupport {

// Polls the application's top-level widgets from the event loop (so also inside the nested loop
// of a modal dialog) and acts once each time a matching dialog is shown. Counts the answers. Main thread only; lives as long as the test needs it.
class DialogDriver
{
public:
    DialogDriver();
    ~DialogDriver();
    DialogDriver(const DialogDriver &) = delete;
    DialogDriver &operator=(const DialogDriver &) = delete;

    // Every dialog matching the predicate gets the action, in order of appearance.
    void onDialog(std::function<bool(QDialog *)> matches, std::function<void(QDialog *)> act);
    // Clicks the button with this text in every message box that shows one.
    void clickInMessageBoxes(const QString &buttonText);

    [[nodiscard]] int answered() const;

private:
    struct Private;
    Private *d;
};

} // namespace TestSupport
