// The cookie store of an account's access manager, with the file that keeps its persistent
// cookies across restarts.
#pragma once

#include "tolvarysynclib.h"

#include <QDataStream>
#include <QNetworkCookie>
#include <QNetworkCookieJar>

namespace HVC {

// Main thread only, like the access manager that owns it. Session cookies never reach the file.
class TOLVARYSYNC_EXPORT CookieJar : public QNetworkCookieJar
{
    Q_OBJECT
public:
    explicit CookieJar(QObject *parent = nullptr);
    ~CookieJar() override;

    // The account replaces and clears the whole content.
    using QNetworkCookieJar::allCookies;
    using QNetworkCookieJar::setAllCookies;

    QList<QNetworkCookie> cookiesForUrl(const QUrl &url) const override;
    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url) override;

    // Keeps only the unexpired persistent cookies.
    void clearSessionCookies();

    // Writes the unexpired persistent cookies atomically, readable by the owner only. False when
    // the file could not be written completely; an existing file is then left as it was.
    bool save(const QString &fileName);
    // Replaces the jar's content by the file's unexpired persistent cookies. False (jar unchanged)
    // when there is no file or it cannot be opened.
    bool restore(const QString &fileName);

    // The cookies that are persistent and expire strictly after now, in their order.
    static QList<QNetworkCookie> removeExpired(const QList<QNetworkCookie> &cookies);

signals:
    void newCookiesForUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url);
};

// The cookie file format: marker 23, a count, then each cookie's full raw form as a byte array.
TOLVARYSYNC_EXPORT QDataStream &operator<<(QDataStream &stream, const QList<QNetworkCookie> &list);
TOLVARYSYNC_EXPORT QDataStream &operator>>(QDataStream &stream, QList<QNetworkCookie> &list);

} // namespace HVC
