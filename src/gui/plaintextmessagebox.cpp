// The program's message boxes: where they stand, and their plain texts.
#include "plaintextmessagebox.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QWindow>

namespace HVC {
namespace PlainTextMessageBox {

    namespace {

        // Qt's names for the box's two text labels; both open links by themselves unless told not to.
        const auto textLabelName = QStringLiteral("qt_msgbox_label");
        const auto informativeLabelName = QStringLiteral("qt_msgbox_informativelabel");

        // Does nothing if the label isn't there, so it has to be called after the text that
        // creates the label.
        void makeLabelPlain(QMessageBox *box, const QString &name)
        {
            if (auto *label = box->findChild<QLabel *>(name)) {
                label->setTextFormat(Qt::PlainText);
                label->setOpenExternalLinks(false);
            }
        }

        // Raises and activates a box with no window to stand above each time it is shown: a
        // window manager maps a new window below one that stays on top otherwise.
        class RaiseWhenShown : public QObject
        {
        public:
            using QObject::QObject;
            // Installed by place() on message boxes only, which makes the cast valid. Returning
            // false lets the box handle the event as usual.
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (event->type() == QEvent::Show) {
                    auto *box = static_cast<QWidget *>(watched);
                    box->raise();
                    box->activateWindow();
                }
                return false;
            }
        };

        // With any format but plain text the label keeps Qt's own link handling.
        void setTextFormat(QMessageBox *box, Qt::TextFormat format)
        {
            box->setTextFormat(format);
            if (format == Qt::PlainText)
                makeLabelPlain(box, textLabelName);
        }

    } // namespace

    // Call this before the box is shown, since changing a window flag hides a visible window. A
    // widget parent wins over `askingWindow`: Qt already keeps such a box above its parent.
    void place(QMessageBox *box, QWindow *askingWindow)
    {
        if (box->parentWidget())
            return;
        if (askingWindow) {
            // The native window exists from here on, so the transient parent is what the window
            // manager is told when the box is mapped.
            box->winId();
            // windowHandle() would be null without the winId() call before it.
            box->windowHandle()->setTransientParent(askingWindow);
            return;
        }
        box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        // The box is the filter's parent and deletes it.
        box->installEventFilter(new RaiseWhenShown(box));
    }

    // Returns the box without showing it. A parent deletes it in the end; without one that is up
    // to the caller.
    QMessageBox *create(QMessageBox::Icon icon, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QWidget *parent, Qt::TextFormat format)
    {
        auto *box = new QMessageBox(icon, title, text, buttons, parent);
        setTextFormat(box, format);
        place(box);
        return box;
    }

    // A QWindow can't be a widget's parent, so this box has no owner and the caller must delete
    // it.
    QMessageBox *create(QMessageBox::Icon icon, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QWindow *askingWindow, Qt::TextFormat format)
    {
        auto *box = new QMessageBox(icon, title, text, buttons);
        setTextFormat(box, format);
        place(box, askingWindow);
        return box;
    }

    // Blocks in a local event loop until the user answers, so other events are handled meanwhile
    // and the caller's state may have changed on return.
    QMessageBox::StandardButton ask(const Asker &asker, QMessageBox::Icon icon, const QString &title,
        const QString &text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
        Qt::TextFormat format)
    {
        // Starts without buttons; the loop adds them singly because it needs each button's pointer
        // to choose the default.
        QMessageBox box(icon, title, text, QMessageBox::NoButton, asker.widget);
        setTextFormat(&box, format);
        place(&box, asker.window);
        // Walks the standard buttons bit by bit, from the lowest to the highest, and skips those
        // not asked for.
        for (uint mask = QMessageBox::FirstButton; mask <= QMessageBox::LastButton; mask <<= 1) {
            const auto standard = QMessageBox::StandardButton(uint(buttons) & mask);
            if (standard == QMessageBox::NoButton)
                continue;
            QPushButton *button = box.addButton(standard);
            // The first match stays the default. With Ok and Cancel and no default given, Ok is
            // chosen for its accept role. With Yes and No this loop chooses none, as Yes has a
            // role of its own.
            if (box.defaultButton())
                continue;
            const bool accepts = box.buttonRole(button) == QMessageBox::AcceptRole;
            if ((defaultButton == QMessageBox::NoButton && accepts) || standard == defaultButton)
                box.setDefaultButton(button);
        }
        // Cancel can thus be returned even if it was not among the buttons.
        if (box.exec() == -1)
            return QMessageBox::Cancel;
        return box.standardButton(box.clickedButton());
    }

    void setInformativeText(QMessageBox *box, const QString &informativeText)
    {
        // Qt creates this label when the text is set, so making it plain comes second. It becomes
        // plain even in a box whose main text is rich.
        box->setInformativeText(informativeText);
        makeLabelPlain(box, informativeLabelName);
    }

    // This and the three functions below differ only in the icon. They pass no window, so with a
    // null parent place() keeps the box on top of other windows.
    QMessageBox::StandardButton critical(QWidget *parent, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
    {
        return ask({parent, nullptr}, QMessageBox::Critical, title, text, buttons, defaultButton);
    }

    QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
    {
        return ask({parent, nullptr}, QMessageBox::Warning, title, text, buttons, defaultButton);
    }

    QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
    {
        return ask({parent, nullptr}, QMessageBox::Information, title, text, buttons, defaultButton);
    }

    // Compare the result with the button that permits the action, for example Yes; a test for "not
    // No" would also accept the Cancel that ask() can return.
    QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
    {
        return ask({parent, nullptr}, QMessageBox::Question, title, text, buttons, defaultButton);
    }

} // namespace PlainTextMessageBox
} // namespace HVC
