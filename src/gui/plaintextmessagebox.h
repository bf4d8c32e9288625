// Message boxes that draw their texts as they are: for every box that carries a name, a path or
// an error text from the server or the disk, which must never be read as markup, load an image
// or become a link.
#pragma once

#include <QMessageBox>

namespace HVC {

// Main thread only. A box these functions made stays plain only for what goes through them: a
// later QMessageBox::setInformativeText makes a label of Qt's own again.
namespace PlainTextMessageBox {

    // A box with plain text and no parent unless one is given; the caller owns it, or the parent.
    QMessageBox *create(QMessageBox::Icon icon, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::NoButton, QWidget *parent = nullptr);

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
