// The legal notice: the makers' copyright, the licence and the version and build details.
#pragma once

#include <QDialog>

class QLabel;

namespace HVC {

// Made when shown and deleted when closed; its links follow the palette. Main thread only.
class LegalNotice : public QDialog
{
    Q_OBJECT
public:
    explicit LegalNotice(QDialog *parent = nullptr);
    ~LegalNotice() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void customizeStyle();

    QLabel *_notice = nullptr;
};

} // namespace HVC
