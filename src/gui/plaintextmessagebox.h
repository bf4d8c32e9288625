// The program's message boxes: every box is made here, so that each stands above the window that
// asked, and draws its texts as they are: a name, a path or an error text from the server or the
// disk must never be read as markup, load an image or become a link.
#pragma once

#include <QMessageBox>

class QWindow;

namespace HVC {

// Main thread only. A box these functions made stays plain only for what goes through them: a
// later QMessageBox::setInformativeText makes a label of Qt's own again.
namespace PlainTextMessageBox {

    // Where a box stands. A box with a parent widget stands above the parent's window; one
    // without stands above the window that asked (a Qt Quick window, which no widget can parent),
    // and where no window asked (the file manager's request, a start-up notice), above all the
    // program's windows, raised and kept on top while it is open: a box hidden under a window
    // that stays on top cannot be answered.
    void place(QMessageBox *box, QWindow *askingWindow = nullptr);

    // A box with plain text and no parent unless one is given, placed; the caller owns it, or
    // the parent. Rich text only for a text the program built with every outside name escaped.
    QMessageBox *create(QMessageBox::Icon icon, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::NoButton, QWidget *parent = nullptr,
        Qt::TextFormat format = Qt::PlainText);
    QMessageBox *create(QMessageBox::Icon icon, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QWindow *askingWindow, Qt::TextFormat format = Qt::PlainText);

    // The window a modal box stands above: a parent widget, or else a window that is no widget.
    struct Asker
    {
        QWidget *widget = nullptr;
        QWindow *window = nullptr;
    };

    // The modal form all the functions below share: the button clicked, Cancel when the box was
    // closed otherwise; the given default, or else the first accepting button.
    QMessageBox::StandardButton ask(const Asker &asker, QMessageBox::Icon icon, const QString &title,
        const QString &text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
        Qt::TextFormat format = Qt::PlainText);

    // Sets the informative text and draws it as plain text. The box has no setter for that
    // line's format: its label is found by the name Qt gives it. The main text is left as it is.
    void setInformativeText(QMessageBox *box, const QString &informativeText);

    // Modal boxes that answer as QMessageBox's static functions of the same names do: the
    // button clicked, Cancel when the box was closed otherwise.
    QMessageBox::StandardButton critical(QWidget *parent, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::StandardButtons(
            QMessageBox::Yes | QMessageBox::No),
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

} // namespace PlainTextMessageBox
} // namespace HVC
