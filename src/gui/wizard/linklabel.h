// A label that behaves like a web link: underlined under the pointer, opens its URL on a click.
#pragma once

#include <QLabel>
#include <QUrl>

namespace HVC {

// Main thread only.
class LinkLabel : public QLabel
{
    Q_OBJECT
public:
    explicit LinkLabel(QWidget *parent = nullptr);

    void setUrl(const QUrl &url);
    [[nodiscard]] QUrl url() const { return _url; }

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setFontUnderline(bool value);

    QUrl _url;
};

} // namespace HVC
