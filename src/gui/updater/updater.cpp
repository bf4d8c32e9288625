// The update address and query, version packing, and the process-wide updater.
#include "updater.h"

#include "configfile.h"
#include "hvupdater.h"
#include "theme.h"
#include "version.h"

#include <QSysInfo>

#include <climits>

namespace HVC {

Q_LOGGING_CATEGORY(lcUpdater, "brevora.gui.updater", QtInfoMsg)

namespace {
    // A build switches its updater off by giving the update address this host.
    const QString disabledHost = QStringLiteral(".");

    // The standard scanner's white space, in the C locale.
    bool isScanSpace(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    // One "%d": optional white space and sign, then at least one digit. A number beyond the
    // 32-bit range saturates instead of wrapping.
    bool scanNumber(const QByteArray &text, qsizetype &pos, int &out)
    {
        qsizetype i = pos;
        while (i < text.size() && isScanSpace(text[i]))
            ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negative = text[i] == '-';
            ++i;
        }
        const qsizetype digitsStart = i;
        qint64 value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (value <= qint64(INT_MAX) + 1)
                value = value * 10 + (text[i] - '0');
            ++i;
        }
        if (i == digitsStart)
            return false;
        if (negative)
            value = -value;
        out = int(qBound(qint64(INT_MIN), value, qint64(INT_MAX)));
        pos = i;
        return true;
    }
} // namespace

qint64 Updater::Helper::versionToInt(qint64 major, qint64 minor, qint64 patch, qint64 build)
{
    // Unsigned shifts: the packing is bit-wise and a major from 128 on lands in the sign bit.
    const auto packed =
        (quint64(major) << 56) | (quint64(minor) << 48) | (quint64(patch) << 40) | quint64(build);
    return qint64(packed);
}

qint64 Updater::Helper::currentVersionToInt()
{
    return versionToInt(
        TOLVARY_VERSION_MAJOR, TOLVARY_VERSION_MINOR, TOLVARY_VERSION_PATCH, TOLVARY_VERSION_BUILD);
}

qint64 Updater::Helper::stringVersionToInt(const QString &version)
{
    if (version.isEmpty())
        return 0;
    const QByteArray text = version.toLatin1();
    int parts[4] = {0, 0, 0, 0};
    qsizetype pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.')
                break;
            ++pos;
        }
        if (!scanNumber(text, pos, parts[i]))
            break;
    }
    return versionToInt(parts[0], parts[1], parts[2], parts[3]);
}

QString Updater::updateBaseUrl()
{
    if (qEnvironmentVariableIsSet("HALVANE_UPDATE_URL"))
        return qEnvironmentVariable("HALVANE_UPDATE_URL");
    return Theme::instance()->updateCheckUrl();
}

QUrl Updater::updateUrl()
{
    QUrl url(updateBaseUrl(), QUrl::TolerantMode);
    if (!url.isValid())
        return {};
    if (url.host(QUrl::FullyDecoded) == disabledHost)
        return {};
    url.setQuery(getQueryParams());
    return url;
}

QUrlQuery Updater::getQueryParams()
{
    const auto *theme = Theme::instance();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("version"), clientVersion());
    query.addQueryItem(QStringLiteral("platform"), QStringLiteral("linux"));
    query.addQueryItem(QStringLiteral("osRelease"), QSysInfo::productType());
    query.addQueryItem(QStringLiteral("osVersion"), QSysInfo::productVersion());
    query.addQueryItem(QStringLiteral("kernelVersion"), QSysInfo::kernelVersion());
    query.addQueryItem(QStringLiteral("oem"), theme->appName());
    query.addQueryItem(QStringLiteral("buildArch"), QSysInfo::buildCpuArchitecture());
    query.addQueryItem(QStringLiteral("currentArch"), QSysInfo::currentCpuArchitecture());
    query.addQueryItem(QStringLiteral("versionsuffix"), theme->versionSuffix());
    query.addQueryItem(QStringLiteral("channel"), ConfigFile().currentUpdateChannel());
    return query;
}

QString Updater::clientVersion()
{
    return QStringLiteral(TOLVARY_VERSION_FULL);
}

namespace {
    Updater *theInstance = nullptr;
    // Whether instance() made the current one itself; one handed in stays its owner's.
    bool instanceIsOwn = false;
}

Updater *Updater::instance()
{
    // A null result is not kept: the next call tries again (and warns again).
    if (!theInstance) {
        theInstance = create();
        instanceIsOwn = theInstance != nullptr;
    }
    return theInstance;
}

void Updater::setInstance(Updater *updater)
{
    if (instanceIsOwn && theInstance != updater)
        delete theInstance;
    theInstance = updater;
    instanceIsOwn = false;
}

Updater *Updater::create()
{
    const QUrl url = updateUrl();
    qCDebug(lcUpdater) << url;
    if (url.isEmpty()) {
        qCWarning(lcUpdater) << "Not a valid updater URL, will not do update check";
        return nullptr;
    }
    return new PassiveUpdateNotifier(url);
}

} // namespace HVC
