// The connection-method dialog.
#include "halvaneconnectionmethoddialog.h"

#include "wizardcommon.h"

#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace HVC {

// Puts a question with three buttons and ends with the number of the button pressed, which exec()
// hands to the caller. The text is built from two stored values, the address and the reason of the
// failure; each setter stores its value and rebuilds the whole label, so they can be called in
// either order. Until one of them is called, the label shows a general sentence without an
// address.
HalvaneConnectionMethodDialog::HalvaneConnectionMethodDialog(QWidget *parent)
    : QDialog(parent,
        Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
            | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("HalvaneConnectionMethodDialog"));
    resize(367, 208);
    setModal(true);
    setWindowTitle(tr("Connection failed"));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(9, 9, 9, 9);
    _label = new QLabel(
        tr("<html><head/><body><p>Failed to connect to the secure server address specified. How do "
           "you wish to proceed?</p></body></html>"),
        this);
    _label->setObjectName(QStringLiteral("label"));
    _label->setWordWrap(true);
    grid->addWidget(_label, 0, 0);
    auto *column = new QVBoxLayout;
    _btnBack = new QPushButton(tr("Select a different URL"), this);
    _btnBack->setObjectName(QStringLiteral("btnBack"));
    _btnNoTLS = new QPushButton(tr("Retry unencrypted over HTTP (insecure)"), this);
    _btnNoTLS->setObjectName(QStringLiteral("btnNoTLS"));
    auto *btnClientSideTLS = new QPushButton(tr("Configure client-side TLS certificate"), this);
    btnClientSideTLS->setObjectName(QStringLiteral("btnClientSideTLS"));
    column->addWidget(_btnBack);
    column->addWidget(_btnNoTLS);
    column->addWidget(btnClientSideTLS);
    grid->addLayout(column, 1, 0);

    connect(_btnNoTLS, &QPushButton::clicked, this, &HalvaneConnectionMethodDialog::returnNoTLS);
    connect(
        btnClientSideTLS, &QPushButton::clicked, this, &HalvaneConnectionMethodDialog::returnClientSideTLS);
    connect(_btnBack, &QPushButton::clicked, this, &HalvaneConnectionMethodDialog::returnBack);
}

void HalvaneConnectionMethodDialog::setUrl(const QUrl &url)
{
    _url = url;
    updateLabel();
}

void HalvaneConnectionMethodDialog::setReason(const QString &reason)
{
    _reason = reason;
    updateLabel();
}

// Builds the text anew from _url and _reason, so repeated calls do not pile up. With a reason the
// dialog may grow but does not shrink: at 208 high with a text that needs 260 it becomes 260, and
// a shorter reason later leaves it there.
void HalvaneConnectionMethodDialog::updateLabel()
{
    // The user info never shows: it may hold a password.
    const auto question =
        tr("<html><head/><body><p>Failed to connect to the secure server address <em>%1</em>. How do you "
           "wish to proceed?</p></body></html>")
            .arg(WizardCommon::unbreakable(_url.toDisplayString(QUrl::RemoveUserInfo)));
    // Also the path of a setUrl() that comes before setReason(): the question stands alone and the
    // size stays as it is.
    if (_reason.isEmpty()) {
        _label->setText(question);
        return;
    }
    // What went wrong comes first: a host that does not exist is no question of certificates.
    // A reason that names the server already is followed by the question alone.
    const QString host = _url.host();
    // An empty host has to be ruled out first, because contains() finds an empty string in every
    // text. Word joiners (U+2060) are removed from a copy, so a host name split by them still
    // matches while _reason keeps them for display.
    if (!host.isEmpty() && QString(_reason).remove(QChar(0x2060)).contains(host, Qt::CaseInsensitive)) {
        _label->setText(QStringLiteral("<html><head/><body><p>") + _reason + QStringLiteral("</p><p>")
            + tr("How do you wish to proceed?") + QStringLiteral("</p></body></html>"));
    } else {
        // The reason goes in right behind the body tag, giving "<body><p>reason</p><p>Failed to
        // connect...". A translation of the question must keep "<body>" exactly, or nothing is
        // replaced and the reason is lost.
        _label->setText(QString(question).replace(
            QStringLiteral("<body>"), QStringLiteral("<body><p>") + _reason + QStringLiteral("</p>")));
    }
    // The longer text takes more lines than the first size holds.
    if (auto *grid = layout(); grid && grid->hasHeightForWidth())
        resize(width(), qMax(height(), grid->totalHeightForWidth(width())));
}

void HalvaneConnectionMethodDialog::setHTTPOnly(bool httpOnly)
{
    _btnNoTLS->setEnabled(httpOnly);
}

// Changes the caption only: the button ends the dialog with Back either way.
void HalvaneConnectionMethodDialog::setAddressFixed(bool fixed)
{
    _btnBack->setText(fixed ? tr("Close") : tr("Select a different URL"));
}

// NoTls has the same number as QDialog::Accepted, so callers compare the result with Result.
// Escape and the window's close button give QDialog::Rejected, 0, which is Closed.
void HalvaneConnectionMethodDialog::returnNoTLS()
{
    done(NoTls);
}

void HalvaneConnectionMethodDialog::returnClientSideTLS()
{
    done(ClientSideTls);
}

void HalvaneConnectionMethodDialog::returnBack()
{
    done(Back);
}

} // namespace HVC
