// The plain-text message boxes.
#include "plaintextmessagebox.h"

#include <QLabel>
#include <QPushButton>

namespace HVC {
namespace PlainTextMessageBox {

    namespace {

        // Qt's names for the box's two text labels; both open links by themselves unless told not to.
        const auto textLabelName = QStringLiteral("qt_msgbox_label");
        const auto informativeLabelName = QStringLiteral("qt_msgbox_informativelabel");

        void makeLabelPlain(QMessageBox *box, const QString &name)
        {
            if (auto *label = box->findChild<QLabel *>(name)) {
                label->setTextFormat(Qt::PlainText);
                label->setOpenExternalLinks(false);
            }
        }

        // As Qt's static functions: each standard button in order, the given default or else the
        // first accepting one.
        QMessageBox::StandardButton ask(QWidget *parent, QMessageBox::Icon icon, const QString &title,
            const QString &text, QMessageBox::StandardButtons buttons,
            QMessageBox::StandardButton defaultButton)
        {
            QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
            box.setTextFormat(Qt::PlainText);
            makeLabelPlain(&box, textLabelName);
            for (uint mask = QMessageBox::FirstButton; mask <= QMessageBox::LastButton; mask <<= 1) {
                const auto standard = QMessageBox::StandardButton(uint(buttons) & mask);
                if (standard == QMessageBox::NoButton)
                    continue;
                QPushButton *button = box.addButton(standard);
                if (box.defaultButton())
                    continue;
                const bool accepts = box.buttonRole(button) == QMessageBox::AcceptRole;
                if ((defaultButton == QMessageBox::NoButton && accepts) || standard == defaultButton)
                    box.setDefaultButton(button);
            }
            if (box.exec() == -1)
                return QMessageBox::Cancel;
            return box.standardButton(box.clickedButton());
        }

    } // namespace

    QMessageBox *create(QMessageBox::Icon icon, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QWidget *parent)
    {
        auto *box = new QMessageBox(icon, title, text, buttons, parent);
        box->setTextFormat(Qt::PlainText);
        makeLabelPlain(box, textLabelName);
        return box;
    }

    void setInformativeText(QMessageBox *box, const QString &informativeText)
    {
        box->setInformativeText(informativeText);
        makeLabelPlain(box, informativeLabelName);
    }

    QMessageBox::StandardButton critical(QWidget *parent, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
    {
        return ask(parent, QMessageBox::Critical, title, text, buttons, defaultButton);
    }

    QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
    {
        return ask(parent, QMessageBox::Warning, title, text, buttons, defaultButton);
    }

    QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
    {
        return ask(parent, QMessageBox::Information, title, text, buttons, defaultButton);
    }

    QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
    {
        return ask(parent, QMessageBox::Question, title, text, buttons, defaultButton);
    }

} // namespace PlainTextMessageBox
} // namespace HVC
