// The factory of encrypted-folder user updates, and the refusing default.
#include "e2eefolderusersupdate.h"

#include <QLoggingCategory>
#include <QTimer>

namespace HVC {

Q_LOGGING_CATEGORY(lcE2eeFolderUsers, "brevora.gui.sharing.e2ee", QtInfoMsg)

namespace {
    class UnavailableFolderUsersUpdate : public E2eeFolderUsersUpdate
    {
    public:
        using E2eeFolderUsersUpdate::E2eeFolderUsersUpdate;

        void start(bool) override
        {
            qCWarning(lcE2eeFolderUsers) << "Cannot change the users of the encrypted folder"
                                         << request().syncFolderRemotePath << "in this build";
            QTimer::singleShot(0, this, [this] {
                emit finished(501, tr("Sharing inside end-to-end encrypted folders is not available."));
            });
        }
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
    return new UnavailableFolderUsersUpdate(request, parent);
}

void E2eeFolderUsersUpdate::setFactory(Factory factory)
{
    installedFactory() = std::move(factory);
}

} // namespace HVC
