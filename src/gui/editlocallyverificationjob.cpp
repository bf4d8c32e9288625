// The edit-locally verification request.
#include "editlocallyverificationjob.h"

#include "jsonapijob.h"

#include <QDir>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrlQuery>

namespace HVC {

// Checks an edit request's token, path and account in that order without network traffic, and
// sends one POST to the server only when all three pass. start() stops at the first failed check
// and emits error from inside the call, so the owner has to connect to the signals before calling
// it. Otherwise the outcome comes later, when responseReceived turns the HTTP status into finished
// or error.
Q_LOGGING_CATEGORY(lcEditLocallyVerificationJob, "brevora.gui.editlocallyverificationjob", QtInfoMsg)

EditLocallyVerificationJob::EditLocallyVerificationJob(
    const AccountStatePtr &accountState, const QString &relPath, const QString &token, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _relPath(relPath)
    , _token(token)
{
}

bool EditLocallyVerificationJob::isTokenValid(const QString &token)
{
    if (token.isEmpty())
        return false;
    static const QRegularExpression tokenPattern(QStringLiteral("^[a-zA-Z0-9]{128}$"));
    return tokenPattern.match(token).hasMatch();
}

bool EditLocallyVerificationJob::isRelPathValid(const QString &relPath)
{
    if (relPath.isEmpty())
        return false;
    // A path is judged the same with or without its leading "/": "docs/a.md" becomes "/docs/a.md",
    // which cleanPath leaves alone, so it passes. "docs//a.md" and "docs/" come back shorter than
    // they went in and fail.
    const QString rooted = relPath.startsWith(QLatin1Char('/')) ? relPath : QLatin1Char('/') + relPath;
    // cleanPath keeps a ".." it cannot resolve ("/../etc" stays as it is): such a path leaves the
    // account's root.
    return QDir::cleanPath(rooted) == rooted
        && !rooted.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

void EditLocallyVerificationJob::start()
{
    if (!isTokenValid(_token)) {
        qCWarning(lcEditLocallyVerificationJob)
            << "Edit locally request is missing a valid token, will not open file. ";
        emit error(tr("Invalid token received."), tr("Please try again."));
        return;
    }
    if (!isRelPathValid(_relPath)) {
        qCWarning(lcEditLocallyVerificationJob)
            << "Provided relPath was:" << _relPath << "which is not canonical.";
        emit error(tr("Invalid file path was provided."), tr("Please try again."));
        return;
    }
    if (!_accountState || !_accountState->account()) {
        qCWarning(lcEditLocallyVerificationJob)
            << "No account found to edit file " << _relPath << " locally.";
        emit error(tr("Could not find an account for local editing."), tr("Please try again."));
        return;
    }

    const QString encodedToken = QString::fromLatin1(QUrl::toPercentEncoding(_token));
    auto *job = new SimpleApiJob(_accountState->account(),
        QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor/%1").arg(encodedToken));
    // The slashes are escaped too: the server takes the path as one query value.
    QString encodedPath = QString::fromLatin1(QUrl::toPercentEncoding(_relPath));
    // This slash is added after the escaping and stays a plain one: "docs/a.md" is sent as
    // "/docs%2Fa.md".
    if (!encodedPath.startsWith(QLatin1Char('/')))
        encodedPath.prepend(QLatin1Char('/'));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("path"), encodedPath);
    job->addQueryParams(query);
    job->setVerb(SimpleApiJob::Verb::Post);
    // The token is the path's last segment: it never reaches a log.
    job->setLastPathSegmentSecret(true);
    // With this object as the receiver, Qt drops the connection when the owner releases it early,
    // so a late reply calls nothing.
    connect(job, &SimpleApiJob::resultReceived, this, &EditLocallyVerificationJob::responseReceived);
    job->start();
}

void EditLocallyVerificationJob::responseReceived(int statusCode)
{
    // Other success codes, such as 204, end in error too. The return keeps both signals from being
    // emitted for one reply.
    if (statusCode == 200) {
        emit finished();
        return;
    }
    emit error(tr("Could not start editing locally."),
        tr("An error occurred trying to verify the request to edit locally."));
}

} // namespace HVC
