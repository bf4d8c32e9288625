// The WebDAV DELETE request: by path below the WebDAV root or by absolute URL.
#pragma once

#include "networkjobs.h"

#include <QMap>

namespace HVC {

// Sends one DELETE with its extra headers (in ascending name order), reports through
// SimpleFileJob::finishedSignal whatever the outcome, then deletes itself. Main thread only.
class TOLVARYSYNC_EXPORT DeleteJob : public SimpleFileJob
{
    Q_OBJECT
public:
    // Path form: relative to the account's WebDAV URL.
    DeleteJob(AccountPtr account, const QString &path, const QMap<QByteArray, QByteArray> &headers,
        QObject *parent = nullptr);
    // Absolute-URL form.
    DeleteJob(AccountPtr account, const QUrl &url, const QMap<QByteArray, QByteArray> &headers,
        QObject *parent = nullptr);

    void start() override;

    // The lock token of the end-to-end-encrypted parent folder, sent as "e2e-token".
    [[nodiscard]] QByteArray folderToken() const { return _folderToken; }
    void setFolderToken(const QByteArray &token) { _folderToken = token; }
    // Delete permanently instead of moving the item to the server's trash bin.
    [[nodiscard]] bool skipTrashbin() const { return _skipTrashbin; }
    void setSkipTrashbin(bool skip) { _skipTrashbin = skip; }

private:
    QMap<QByteArray, QByteArray> _headers;
    QUrl _url;
    QByteArray _folderToken;
    bool _skipTrashbin = false;
};

} // namespace HVC
