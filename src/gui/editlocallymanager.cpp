// Edit-locally links.
#include "editlocallymanager.h"

#include "accountmanager.h"
#include "editlocallyjob.h"
#include "editlocallyverificationjob.h"
#include "plaintextmessagebox.h"
#include "systray.h"

#include <QLoggingCategory>
#include <QMessageBox>
#include <QUrlQuery>

namespace HVC {

// Messages below info level are off by default, so the qCDebug lines here appear only when logging
// rules enable them for this category.
Q_LOGGING_CATEGORY(lcEditLocallyManager, "brevora.gui.editlocallymanager", QtInfoMsg)

namespace {

    // The deleter posts the deletion to the event loop. Removing a map entry in a signal handler
    // can therefore drop the last pointer while the job is still emitting, and the object lives on
    // until control returns to the loop.
    template <typename T>
    QSharedPointer<T> makeReleasedLater(T *object)
    {
        // A job may be released from inside one of its own signals.
        return QSharedPointer<T>(object, &QObject::deleteLater);
    }

} // namespace

// Built on the first call and kept on the heap, so no static destructor runs for it at program
// exit.
EditLocallyManager *EditLocallyManager::instance()
{
    static auto *manager = new EditLocallyManager;
    return manager;
}

// A path of /user1/Docs/plan.odt gives userId "user1" and relPath "Docs/plan.odt", without a
// leading slash. With fewer than two segments the result is default-constructed.
EditLocallyManager::EditLocallyInputData EditLocallyManager::parseEditLocallyUrl(const QUrl &url)
{
    // Skipping empty parts drops the piece before the leading slash, so the user id is the first
    // segment; doubled slashes collapse too.
    const QStringList segments = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.size() < 2) {
        qCWarning(lcEditLocallyManager)
            << "Invalid URL for file local editing: " << segments.join(QLatin1Char('/'));
        return {};
    }
    EditLocallyInputData data;
    data.userId = segments.constFirst();
    data.relPath = segments.mid(1).join(QLatin1Char('/'));
    const QUrlQuery query(url);
    if (query.hasQueryItem(QStringLiteral("token")))
        data.token = query.queryItemValue(QStringLiteral("token"));
    else
        qCWarning(lcEditLocallyManager) << "Invalid URL for file local editing: missing token";
    return data;
}

void EditLocallyManager::handleRequest(const QUrl &url)
{
    const EditLocallyInputData data = parseEditLocallyUrl(url);
    const AccountStatePtr accountState = AccountManager::instance()->accountFromUserId(data.userId);
    verify(accountState, data.relPath, data.token);
}

// Runs the check that comes before any editing. The job is kept in _verificationJobs under its
// token until it reports, and either outcome closes the loading window and removes the entry; only
// success goes on to editLocally.
void EditLocallyManager::verify(
    const AccountStatePtr &accountState, const QString &relPath, const QString &token)
{
    openLoadingWindow(QString());

    auto job = makeReleasedLater(new EditLocallyVerificationJob(accountState, relPath, token));
    // A second link of the same token replaces the first, whose outcome is never reported.
    if (const auto previous = _verificationJobs.value(token))
        previous->disconnect(this);
    // Overwrites the entry of a replaced job, which drops the map's hold on it. Since that job was
    // disconnected first, a late signal from it cannot remove this new entry.
    _verificationJobs.insert(token, job);

    EditLocallyVerificationJob *raw = job.data();
    connect(raw, &EditLocallyVerificationJob::error, this, [this, token] {
        closeLoadingWindow();
        _verificationJobs.remove(token);
        showError(tr("Could not validate the request to open a file from server."), tr("Please try again."));
    });
    connect(raw, &EditLocallyVerificationJob::finished, this, [this, accountState, relPath, token] {
        closeLoadingWindow();
        _verificationJobs.remove(token);
        qCDebug(lcEditLocallyManager) << "Starting to edit file locally" << relPath;
        editLocally(accountState, relPath, token);
    });
    // Started last, so that an outcome reported from within start() already finds its handlers and
    // its map entry.
    raw->start();
}

// While a job for this token is running, a further request is dropped and the running job is left
// alone, unlike in verify, where the newer one wins. Once the job ends, the same token can start
// another.
void EditLocallyManager::editLocally(
    const AccountStatePtr &accountState, const QString &relPath, const QString &token)
{
    if (_editLocallyJobs.contains(token))
        return;
    qCDebug(lcEditLocallyManager) << "Starting to edit file locally" << relPath;
    // The job has no parent, so the map entry is what keeps it alive after this method returns.
    auto job = makeReleasedLater(new EditLocallyJob(accountState, relPath));
    _editLocallyJobs.insert(token, job);
    // Shared by both final signals. It shows nothing on error, because the job has told the user
    // by then.
    auto release = [this, token] { _editLocallyJobs.remove(token); };
    connect(job.data(), &EditLocallyJob::error, this, release);
    connect(job.data(), &EditLocallyJob::finished, this, release);
    job->startSetup();
}

void EditLocallyManager::showError(const QString &message, const QString &informativeText)
{
    showErrorNotification(message, informativeText);
    showErrorMessageBox(message, informativeText);
    qCWarning(lcEditLocallyManager) << message << informativeText;
}

void EditLocallyManager::showErrorNotification(const QString &message, const QString &informativeText)
{
    notify(message, informativeText, QSystemTrayIcon::Critical);
}

void EditLocallyManager::openLoadingWindow(const QString &fileName)
{
    Systray::instance()->createEditFileLocallyLoadingDialog(fileName);
}

void EditLocallyManager::closeLoadingWindow()
{
    Systray::instance()->destroyEditFileLocallyLoadingDialog();
}

void EditLocallyManager::notify(
    const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon)
{
    Systray::instance()->showMessage(title, message, icon);
}

void EditLocallyManager::showErrorMessageBox(const QString &message, const QString &informativeText)
{
    auto *box = new QMessageBox;
    PlainTextMessageBox::place(box);
    // The box has no parent and nothing here keeps a pointer to it, so closing it must free it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("editLocallyErrorBox"));
    box->setText(message);
    // The informative text may be the link's path: plain text, never markup or a link. The
    // message is the job's own, with any name in it escaped.
    PlainTextMessageBox::setInformativeText(box, informativeText);
    box->setIcon(QMessageBox::Warning);
    box->setStandardButtons(QMessageBox::Ok);
    // A box does not hold up the program: several failures show several boxes.
    box->setWindowModality(Qt::NonModal);
    box->show();
    // Activating and raising act on a visible window, so they come after show().
    box->activateWindow();
    box->raise();
}

} // namespace HVC
