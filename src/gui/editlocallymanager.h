// Opens files for editing from "bv://open" links: has the server confirm the link, then runs one
// edit job per request; also the feature's one error display.
#pragma once

#include "accountstate.h"

#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QSystemTrayIcon>
#include <QUrl>

namespace HVC {

class EditLocallyJob;
class EditLocallyVerificationJob;

// Created on first use and never destroyed. Holds the only references to its jobs, keyed by the
// request token, and releases them with deferred deletion. The token is never logged. Main thread
// only.
class EditLocallyManager : public QObject
{
    Q_OBJECT
public:
    struct EditLocallyInputData
    {
        // The user name and the server's host joined by "@", maybe with ":" and the port.
        QString userId;
        // Relative to the account's root, segments joined by "/", no leading or trailing "/".
        QString relPath;
        QString token;
    };

    static EditLocallyManager *instance();

    // All three empty when the path holds fewer than two segments; an empty token when the query
    // has none.
    [[nodiscard]] static EditLocallyInputData parseEditLocallyUrl(const QUrl &url);

    // A tray notification, a message box that does not block and a warning in the log.
    static void showError(const QString &message, const QString &informativeText);
    static void showErrorNotification(const QString &message, const QString &informativeText);
    static void showErrorMessageBox(const QString &message, const QString &informativeText);

    // The tray's loading window (at most one; opening it while one is open does nothing) and its
    // notifications, for the manager and its jobs.
    static void openLoadingWindow(const QString &fileName);
    static void closeLoadingWindow();
    static void notify(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon);

    // For tests: whether a request of this token is being verified or edited.
    [[nodiscard]] bool isVerifying(const QString &token) const { return _verificationJobs.contains(token); }
    [[nodiscard]] bool isEditing(const QString &token) const { return _editLocallyJobs.contains(token); }

public slots:
    // Deals with every failure itself.
    void handleRequest(const QUrl &url);

private slots:
    void verify(const HVC::AccountStatePtr &accountState, const QString &relPath, const QString &token);
    void editLocally(const HVC::AccountStatePtr &accountState, const QString &relPath, const QString &token);

private:
    EditLocallyManager() = default;

    QHash<QString, QSharedPointer<EditLocallyVerificationJob>> _verificationJobs;
    QHash<QString, QSharedPointer<EditLocallyJob>> _editLocallyJobs;
};

} // namespace HVC
