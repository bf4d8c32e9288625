// Answers dialogs of the code under test.
#include "dialogdriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QTimer>

namespace TestSupport {

namespace {
    constexpr int pollMs = 20;
}

struct DialogDriver::Private
{
    QTimer timer;
    std::function<bool(QDialog *)> matches;
    std::function<void(QDialog *)> act;
    QSet<QDialog *> seen;
    int answered = 0;
};

DialogDriver::DialogDriver()
    : d(new Private)
{
    d->timer.setInterval(pollMs);
    QObject::connect(&d->timer, &QTimer::timeout, [this] {
        if (!d->matches)
            return;
        for (auto *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QDialog *>(widget);
            if (!dialog || !dialog->isVisible() || d->seen.contains(dialog) || !d->matches(dialog))
                continue;
            d->seen.insert(dialog);
            // A dialog shown again (one object reused for each question) is a new question.
            QObject::connect(
                dialog, &QDialog::finished, &d->timer, [this, dialog] { d->seen.remove(dialog); },
                Qt::SingleShotConnection);
            // Acted on from a fresh turn of the loop, as a click would be, and counted there: a
            // test that waits for the answer then sees what the action did. Dropped with the
            // driver, as the action may use the test's own variables.
            QPointer<QDialog> guarded(dialog);
            auto act = d->act;
            QTimer::singleShot(0, &d->timer, [this, guarded, act] {
                if (!guarded)
                    return;
                ++d->answered;
                act(guarded);
            });
        }
    });
    d->timer.start();
}

DialogDriver::~DialogDriver()
{
    delete d;
}

void DialogDriver::onDialog(std::function<bool(QDialog *)> matches, std::function<void(QDialog *)> act)
{
    d->matches = std::move(matches);
    d->act = std::move(act);
}

void DialogDriver::clickInMessageBoxes(const QString &buttonText)
{
    onDialog(
        [buttonText](QDialog *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            if (!box)
                return false;
            const auto buttons = box->buttons();
            return std::any_of(buttons.cbegin(), buttons.cend(),
                [&buttonText](QAbstractButton *b) { return b->text() == buttonText; });
        },
        [buttonText](QDialog *dialog) {
            for (auto *button : static_cast<QMessageBox *>(dialog)->buttons()) {
                if (button->text() == buttonText) {
                    button->click();
                    return;
                }
            }
        });
}

int DialogDriver::answered() const
{
    return d->answered;
}

} // namespace TestSupport
