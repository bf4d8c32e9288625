// Asks how to go on after a failed connection to an "https" address: another address, plain
// HTTP, or a client certificate.
#pragma once

#include <QDialog>
#include <QUrl>

class QLabel;
class QPushButton;

namespace HVC {

// Modal, run with exec(); its result is a Result. Main thread only.
class HalvaneConnectionMethodDialog : public QDialog
{
    Q_OBJECT
public:
    enum Result {
        Closed = 0,
        NoTls = 1,
        ClientSideTls = 2,
        Back = 3,
    };
    Q_ENUM(Result)

    explicit HalvaneConnectionMethodDialog(QWidget *parent = nullptr);

    void setUrl(const QUrl &url);
    // The reason of the failure, rich text with every outside value escaped; shown before the
    // question.
    void setReason(const QString &reason);
    // Enables the retry over plain HTTP.
    void setHTTPOnly(bool httpOnly);
    // An address the wizard cannot change: the first choice only closes the question.
    void setAddressFixed(bool fixed);

public slots:
    void returnNoTLS();
    void returnClientSideTLS();
    void returnBack();

private:
    void updateLabel();

    QLabel *_label;
    QPushButton *_btnBack;
    QPushButton *_btnNoTLS;
    QUrl _url;
    QString _reason;
};

} // namespace HVC
