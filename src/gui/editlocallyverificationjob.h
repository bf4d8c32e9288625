// Has the server that issued an edit-locally link confirm it, after the token and the path
// passed the local checks of their form.
#pragma once

#include "accountstate.h"

#include <QObject>
#include <QString>

namespace HVC {

// Start it once; it ends with exactly one of error and finished as its last action. It has no
// parent: its owner releases it. Only the HTTP status 200 confirms. The token is never logged.
// Main thread only.
class EditLocallyVerificationJob : public QObject
{
    Q_OBJECT
public:
    EditLocallyVerificationJob(const AccountStatePtr &accountState, const QString &relPath,
        const QString &token, QObject *parent = nullptr);

    // Exactly 128 ASCII letters and digits.
    [[nodiscard]] static bool isTokenValid(const QString &token);
    // Not empty, and with a leading "/" already what QDir::cleanPath makes of it, inside the
    // account's root: no "." or ".." segment (a leading one included), no doubled or trailing "/".
    [[nodiscard]] static bool isRelPathValid(const QString &relPath);

public slots:
    void start();

signals:
    // A title and a detail line.
    void error(const QString &message, const QString &informativeText);
    void finished();

private slots:
    void responseReceived(int statusCode);

private:
    AccountStatePtr _accountState;
    QString _relPath;
    QString _token;
};

} // namespace HVC
