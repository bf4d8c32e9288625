// The factory of encrypted-folder user updates; by default the library's metadata job.
#include "e2eefolderusersupdate.h"

#include "updatee2eefolderusersmetadatajob.h"

#include <QLoggingCategory>
#include <QPointer>

namespace HVC {

Q_LOGGING_CATEGORY(lcE2eeFolderUsers, "brevora.gui.sharing.e2ee", QtInfoMsg)

namespace {
    UpdateE2eeFolderUsersMetadataJob::Operation jobOperation(E2eeFolderUsersUpdate::Operation operation)
    {
        switch (operation) {
        case E2eeFolderUsersUpdate::Add:
            return UpdateE2eeFolderUsersMetadataJob::Add;
        case E2eeFolderUsersUpdate::Remove:
            return UpdateE2eeFolderUsersMetadataJob::Remove;
        case E2eeFolderUsersUpdate::ReEncrypt:
            return UpdateE2eeFolderUsersMetadataJob::ReEncrypt;
        case E2eeFolderUsersUpdate::Invalid:
            break;
        }
        return UpdateE2eeFolderUsersMetadataJob::Invalid;
    }

    // The library's job does the work. It owns itself: were it our child, going with us could
    // leave the folder locked on the server. We release it when we go, which gives back a lock
    // it kept or undoes a run still under way, and it deletes itself once that is done.
    class FolderUsersMetadataUpdate : public E2eeFolderUsersUpdate
    {
    public:
        using E2eeFolderUsersUpdate::E2eeFolderUsersUpdate;

        ~FolderUsersMetadataUpdate() override
        {
            if (_job)
                _job->release();
        }

        void start(bool keepLock) override
        {
            const auto &r = request();
            auto *job = new UpdateE2eeFolderUsersMetadataJob(r.account, r.journal, r.syncFolderRemotePath,
                jobOperation(r.operation), r.fullRemotePath, r.userId, r.displayName, r.certificate);
            _job = job;
            connect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this,
                [this](int code, const QString &message) {
                    if (code != 200)
                        qCWarning(lcE2eeFolderUsers) << "Changing the users of" << path() << "failed" << code;
                    emit finished(code, message);
                });
            job->start(keepLock);
        }

    private:
        QPointer<UpdateE2eeFolderUsersMetadataJob> _job;
    };

    E2eeFolderUsersUpdate::Factory &installedFactory()
    {
        static E2eeFolderUsersUpdate::Factory factory;
        return factory;
    }
} // namespace

E2eeFolderUsersUpdate::E2eeFolderUsersUpdate(const Request &request, QObject *parent)
    : QObject(parent)
    , _request(request)
{
}

E2eeFolderUsersUpdate *E2eeFolderUsersUpdate::create(const Request &request, QObject *parent)
{
    if (const auto &factory = installedFactory())
        return factory(request, parent);
    return new FolderUsersMetadataUpdate(request, parent);
}

void E2eeFolderUsersUpdate::setFactory(Factory factory)
{
    installedFactory() = std::move(factory);
}

} // namespace HVC
