// A label that shortens its text with an ellipsis to its width whenever it is resized.
#pragma once

#include <QLabel>

namespace HVC {

// Main thread only.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    // Shows the whole text until the next resize elides it.
    void setText(const QString &text);
    [[nodiscard]] QString fullText() const { return _text; }

    void setElideMode(Qt::TextElideMode mode);
    [[nodiscard]] Qt::TextElideMode elideMode() const { return _elideMode; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString _text;
    Qt::TextElideMode _elideMode = Qt::ElideNone;
};

} // namespace HVC
