// Cookie jar and its file.
#include "cookiejar.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

namespace HVC {

Q_LOGGING_CATEGORY(lcCookieJar, "brevora.sync.cookiejar", QtInfoMsg)

namespace {
    constexpr qint32 JarMarker = 23;
}

QDataStream &operator<<(QDataStream &stream, const QList<QNetworkCookie> &list)
{
    stream << JarMarker;
    stream << qint32(list.size());
    for (const auto &cookie : list)
        stream << cookie.toRawForm(QNetworkCookie::Full);
    return stream;
}

QDataStream &operator>>(QDataStream &stream, QList<QNetworkCookie> &list)
{
    list.clear();

    qint32 marker = 0;
    stream >> marker;
    if (marker != JarMarker)
        return stream;

    quint32 count = 0;
    stream >> count;
    for (quint32 i = 0; i < count; ++i) {
        QByteArray value;
        stream >> value;
        const QList<QNetworkCookie> newCookies = QNetworkCookie::parseCookies(value);
        if (newCookies.isEmpty() && !value.isEmpty())
            qCWarning(lcCookieJar) << "CookieJar: Unable to parse saved cookie:";
        list.append(newCookies);
        if (stream.atEnd())
            break;
    }
    return stream;
}

CookieJar::CookieJar(QObject *parent)
    : QNetworkCookieJar(parent)
{
}

CookieJar::~CookieJar() = default;

QList<QNetworkCookie> CookieJar::cookiesForUrl(const QUrl &url) const
{
    return QNetworkCookieJar::cookiesForUrl(url);
}

bool CookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url)
{
    if (QNetworkCookieJar::setCookiesFromUrl(cookieList, url)) {
        emit newCookiesForUrl(cookieList, url);
        return true;
    }
    return false;
}

void CookieJar::clearSessionCookies()
{
    setAllCookies(removeExpired(allCookies()));
}

bool CookieJar::save(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.dir().exists() && !QDir().mkpath(info.absolutePath())) {
        qCWarning(lcCookieJar) << "Cannot create the directory of" << fileName;
        return false;
    }
    qCDebug(lcCookieJar) << fileName;

    // Written beside the old file and renamed over it, so a failed write never leaves a
    // truncated jar behind.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcCookieJar) << "Cannot open" << fileName << "for writing:" << file.errorString();
        return false;
    }
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        qCWarning(lcCookieJar) << "Cannot restrict the permissions of" << fileName << ":"
                               << file.errorString();
        file.cancelWriting();
        return false;
    }
    QDataStream stream(&file);
    stream << removeExpired(allCookies());
    if (stream.status() != QDataStream::Ok) {
        qCWarning(lcCookieJar) << "Writing" << fileName << "failed:" << file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        qCWarning(lcCookieJar) << "Writing" << fileName << "failed:" << file.errorString();
        return false;
    }
    return true;
}

bool CookieJar::restore(const QString &fileName)
{
    if (!QFileInfo::exists(fileName))
        return false;

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;

    QDataStream stream(&file);
    QList<QNetworkCookie> list;
    stream >> list;
    setAllCookies(removeExpired(list));
    return true;
}

QList<QNetworkCookie> CookieJar::removeExpired(const QList<QNetworkCookie> &cookies)
{
    QList<QNetworkCookie> updatedList;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const auto &cookie : cookies) {
        if (cookie.expirationDate() > now && !cookie.isSessionCookie())
            updatedList << cookie;
    }
    return updatedList;
}

} // namespace HVC
