// The update checker's requests, states and texts, and the passive notifier's decision.
#include "hvupdater.h"

#include "configfile.h"
#include "guiutility.h"
#include "replysizelimit.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace HVC {

namespace {
    // Applies until setCheckTimeout gives another value. Each check reads the limit in force when
    // it starts its watchdog.
    constexpr std::chrono::milliseconds defaultCheckTimeout(30000);
    // An update document is a few hundred bytes; anything near this is no update document.
    constexpr qint64 maxUpdateDocumentBytes = 1024 * 1024;

    // The release page is opened and announced: only a web address, never a file or a
    // custom scheme. Empty is allowed (a document may leave it out).
    bool isUsableWebAddress(const QString &web)
    {
        if (web.isEmpty())
            return true;
        const QUrl url(web, QUrl::TolerantMode);
        const QString scheme = url.scheme();
        return url.isValid() && !url.host().isEmpty()
            && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    }

    // Why a check that got no usable reply failed, for the user.
    QString failureReasonOf(const QNetworkReply &reply)
    {
        // Without an HTTP answer the attribute is an invalid QVariant and converts to 0, so host,
        // connection and TLS failures fall through to the switch below. A 404 is answered here
        // with its number, whatever error code Qt gave it.
        const int httpStatus = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (httpStatus >= 300)
            return HVUpdater::tr("The update server answered with an error (HTTP %1).").arg(httpStatus);
        switch (reply.error()) {
        case QNetworkReply::HostNotFoundError:
            return HVUpdater::tr("The update server %1 was not found.").arg(reply.url().host());
        case QNetworkReply::ConnectionRefusedError:
            return HVUpdater::tr("The update server %1 refused the connection.").arg(reply.url().host());
        case QNetworkReply::RemoteHostClosedError:
            return HVUpdater::tr("The update server closed the connection before it answered.");
        case QNetworkReply::TimeoutError:
            return HVUpdater::tr("The update server did not answer in time.");
        case QNetworkReply::SslHandshakeFailedError:
            return HVUpdater::tr("A secure connection to the update server could not be made.");
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::UnknownNetworkError:
            return HVUpdater::tr("The network is not reachable.");
        default:
            return HVUpdater::tr("The update server could not be reached (%1).").arg(reply.errorString());
        }
    }
} // namespace

HVUpdater::HVUpdater(const QUrl &url)
    : _updateUrl(url)
    , _accessManager(this)
    , _checkTimeout(defaultCheckTimeout)
{
}

void HVUpdater::setUpdateUrl(const QUrl &url)
{
    _updateUrl = url;
}

void HVUpdater::setCheckTimeout(std::chrono::milliseconds timeout)
{
    _checkTimeout = timeout;
}

// Returns at once; the outcome arrives later through slotVersionInfoArrived or slotTimedOut.
// Nothing here looks at the current state, so a second call starts a second request beside the
// first.
void HVUpdater::checkForUpdate()
{
    auto *reply = _accessManager.get(QNetworkRequest(_updateUrl));
    limitReplySize(reply, maxUpdateDocumentBytes);
    // One watchdog per check, gone with its reply: a check that hangs fails once and is
    // aborted, and never times out a later check.
    auto *watchdog = new QTimer(reply);
    watchdog->setSingleShot(true);
    connect(watchdog, &QTimer::timeout, this, [this, reply] { slotTimedOut(reply); });
    // The reply outlives its finished signal until deleteLater takes effect. Stopping the timer
    // keeps it from firing in that gap and reporting a failure for a check that has already ended.
    connect(reply, &QNetworkReply::finished, watchdog, &QTimer::stop);
    connect(reply, &QNetworkReply::finished, this, &HVUpdater::slotVersionInfoArrived);
    watchdog->start(_checkTimeout);
    setDownloadState(CheckingServer);
}

// Starts a check only from a state where a new answer could help. While a check is running it does
// nothing, so background checks do not pile up. Once a newer release is known it also stays quiet;
// only a direct checkForUpdate asks the server again.
void HVUpdater::backgroundCheckForUpdate()
{
    switch (_state) {
    case Unknown:
    case UpToDate:
    case DownloadFailed:
    case CheckFailed:
        qCInfo(lcUpdater) << "Checking for available update";
        checkForUpdate();
        break;
    case DownloadComplete:
        qCInfo(lcUpdater) << "Update is downloaded, skip new check.";
        break;
    case UpdateOnlyAvailableThroughSystem:
        qCInfo(lcUpdater) << "Update is only available through system, skip check.";
        break;
    case CheckingServer:
    case Downloading:
        break;
    }
}

void HVUpdater::slotVersionInfoArrived()
{
    qCDebug(lcUpdater) << "received a reply";
    // The slot takes no argument and finds its reply through sender(), so it works only when
    // invoked by a reply's signal. A direct call gets null and changes nothing.
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    // Deferred because the reply is still emitting finished, and its data is read further down.
    // Deleting it also deletes its watchdog, and doing so here covers every return below.
    reply->deleteLater();
    // Tested before the network error, so a refused size gets its own text whatever error the
    // reply also carries.
    if (const auto refusal = replySizeRefusal(reply); !refusal.isEmpty()) {
        qCWarning(lcUpdater).noquote() << "Refused the update information:" << refusal;
        setCheckFailed(tr("The update server's answer is too large for an update document."));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcUpdater).noquote() << "Failed to reach version check url:" << reply->errorString();
        setCheckFailed(failureReasonOf(*reply));
        return;
    }

    bool ok = false;
    // Overwrites the previous release even when parsing fails, since a failed parse returns an
    // empty value. The failures above return earlier and leave the last release in place.
    _updateInfo = UpdateInfo::parseString(QString::fromUtf8(reply->readAll()), &ok);
    if (!ok) {
        qCWarning(lcUpdater) << "Could not parse update information.";
        setCheckFailed(tr("The update server's answer is not a valid update document."));
        return;
    }
    if (!isUsableWebAddress(_updateInfo.web())) {
        qCWarning(lcUpdater) << "Update information names a release page that is not a web address:"
                             << _updateInfo.web();
        // Cleared before the state changes, so slots run by the signal, updateInfo() and
        // slotOpenUpdateUrl no longer see the refused address.
        _updateInfo = UpdateInfo();
        setCheckFailed(tr("The update server named a release page that is not a web address."));
        return;
    }
    // The subclass must set the next state: nothing after this call does, and the state would
    // otherwise stay at CheckingServer.
    versionInfoArrived(_updateInfo);
}

void HVUpdater::slotTimedOut(QNetworkReply *reply)
{
    qCWarning(lcUpdater) << "No answer to the update check within" << _checkTimeout.count()
                         << "ms, giving up:"
                         << reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    // Aborting finishes the reply; that end is this one, not a second failure.
    disconnect(reply, &QNetworkReply::finished, this, &HVUpdater::slotVersionInfoArrived);
    reply->abort();
    // The slot that normally releases the reply was disconnected above, so it is released here. It
    // must be deferred: this runs inside the timeout signal of the watchdog, which is the reply's
    // child.
    reply->deleteLater();
    setCheckFailed(tr("The update server did not answer in time."));
}

void HVUpdater::setCheckFailed(const QString &reason)
{
    // The reason is stored first because setDownloadState signals at once, and a slot calling
    // statusString must already find it.
    _failureReason = reason;
    setDownloadState(CheckFailed);
}

void HVUpdater::setDownloadState(DownloadState state)
{
    // Kept for the announcement test below. When two overlapping checks both find a newer release,
    // the first moves from CheckingServer and announces it; the second finds the state unchanged
    // and stays silent. A later check passes through CheckingServer again and so announces again.
    const auto oldState = _state;
    _state = state;
    if (state != CheckFailed)
        _failureReason.clear();
    emit downloadStateChanged();

    if (_state == DownloadComplete || (_state == UpdateOnlyAvailableThroughSystem && oldState != _state)) {
        emit newUpdateAvailable(
            tr("Update Check"), statusString(PlainText), QUrl(_updateInfo.web(), QUrl::TolerantMode));
    }
}

QString HVUpdater::statusString(UpdateStatusStringFormat format) const
{
    const bool html = format == Html;
    // The link's address sits between single quotes, which toHtmlEscaped leaves alone.
    const auto value = [html](const QString &text) {
        // Every value put into a text goes through this, so the Html format never mixes raw server
        // text into the markup. Plain text is passed on unchanged.
        return html ? text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;")) : text;
    };
    const QString versionString = value(_updateInfo.versionString());
    const QString web = value(_updateInfo.web());
    const auto link = [html, &web] { return html ? QStringLiteral("<a href='%1'>%1</a>").arg(web) : web; };

    switch (_state) {
    case Unknown:
        return tr("Update status is unknown: Did not check for new updates.");
    case CheckingServer:
        return tr("Checking update server …");
    case UpToDate: {
        const ConfigFile config;
        if (config.serverHasValidSubscription()) {
            return tr("You are using the %1 update channel. Your installation is the latest version.")
                .arg(value(config.currentUpdateChannel()));
        }
        return tr("No updates available. Your installation is the latest version.");
    }
    case Downloading:
        return tr("Downloading %1 …").arg(versionString);
    case DownloadComplete:
        return tr("%1 available. Restart application to start the update.").arg(versionString);
    case DownloadFailed:
        return tr("Could not download update. Please open %1 to download the update manually.").arg(link());
    case CheckFailed:
        // The reason is empty when a subclass enters CheckFailed through setDownloadState without
        // setCheckFailed.
        if (_failureReason.isEmpty())
            return tr("Could not check for new updates.");
        // Escaped as well, since the reason can contain a host name or Qt's own error text.
        return tr("Could not check for new updates. %1").arg(value(_failureReason));
    case UpdateOnlyAvailableThroughSystem:
        // Both values go into one arg call, which fills the places in a single pass. With chained
        // calls, a version string containing "%2" would have the link inserted into it.
        return tr("New %1 is available. Install it with your system's package manager. Release notes: %2.")
            .arg(versionString, link());
    }
    // Every enumerator returns above; this is reached only by a value outside the enum.
    return {};
}

void HVUpdater::slotOpenUpdateUrl()
{
    // Uses the release from the last parsed document. The address is empty before the first one,
    // after a rejected one, and when the document left it out.
    Utility::openBrowser(QUrl(_updateInfo.web(), QUrl::TolerantMode));
}

bool HVUpdater::performUpdate()
{
    qCWarning(lcUpdater) << "No installer on this platform: the system's package manager installs updates";
    return false;
}

bool HVUpdater::updateSucceeded() const
{
    qCWarning(lcUpdater) << "No installer on this platform: there is no installed update to confirm";
    return false;
}

bool HVUpdater::slotStartInstaller()
{
    qCWarning(lcUpdater) << "No installer on this platform: nothing to start";
    return false;
}

PassiveUpdateNotifier::PassiveUpdateNotifier(const QUrl &url)
    : HVUpdater(url)
{
}

bool PassiveUpdateNotifier::handleStartup()
{
    return false;
}

void PassiveUpdateNotifier::versionInfoArrived(const UpdateInfo &info)
{
    const qint64 current = Updater::Helper::currentVersionToInt();
    const qint64 offered = Updater::Helper::stringVersionToInt(info.version());
    if (!info.version().isEmpty() && current < offered) {
        qCInfo(lcUpdater) << "Client is on older version. We will update!";
        // The announcement made in here reads the stored release, which slotVersionInfoArrived
        // filled before calling this method.
        setDownloadState(UpdateOnlyAvailableThroughSystem);
    } else {
        qCInfo(lcUpdater) << "Client is on latest version!";
        setDownloadState(UpToDate);
    }
}

} // namespace HVC
