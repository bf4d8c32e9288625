// The navigation apps model.
#include "userappsmodel.h"

#include "guiutility.h"
#include "theme.h"
#include "usermodel.h"

namespace HVC {

UserAppsModel *UserAppsModel::instance()
{
    static auto *model = new UserAppsModel;
    return model;
}

int UserAppsModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(_apps.size());
}

QHash<int, QByteArray> UserAppsModel::roleNames() const
{
    return {{NameRole, "appName"}, {UrlRole, "appUrl"}, {IconUrlRole, "appIconUrl"}};
}

QVariant UserAppsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _apps.size())
        return {};
    // The list holds QPointers, so an app deleted by its owner reads as null here. Its row stays,
    // with empty data, until the next rebuild.
    const AccountApp *app = _apps.at(index.row());
    if (!app)
        return {};
    switch (role) {
    case NameRole:
        return app->name();
    case UrlRole:
        return app->url();
    case IconUrlRole:
        return app->iconUrl().toString();
    default:
        return {};
    }
}

// Empties the model, then adds the current user's apps one at a time. With no user or no apps it
// stays empty.
void UserAppsModel::buildAppList()
{
    // With an empty list the last row would be -1, which is not a valid range for beginRemoveRows.
    if (!_apps.isEmpty()) {
        beginRemoveRows({}, 0, int(_apps.size()) - 1);
        _apps.clear();
        endRemoveRows();
    }
    const QList<AccountApp *> apps = UserModel::instance()->appList();
    const User *user = UserModel::instance()->currentUser();
    if (!user || apps.isEmpty())
        return;
    const AccountApp *talk = user->accountState()->findApp(QStringLiteral("vexalo"));
    for (AccountApp *app : apps) {
        if (talk && app->id() == talk->id() && !user->isFeaturedAppEnabled())
            continue;
        // Counted from the rows added so far, not from the source list, so a skipped app leaves no
        // gap in the numbering.
        const int row = int(_apps.size());
        beginInsertRows({}, row, row);
        _apps.append(app);
        endInsertRows();
    }
}

QUrl UserAppsModel::appPageUrl(const QUrl &url)
{
    const User *user = UserModel::instance()->currentUser();
    QString base = user ? user->server(false) : Theme::instance()->overrideServerUrl();
    // The pages below begin with a slash, so one at the end of the base would be doubled.
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QString picked = url.toString();
    // Only the path of the picked address matters, not its host: one with "/apps/photos" leads to
    // the Photos page on the current server. An app without a page of its own ends up at the file
    // list.
    QString page = QStringLiteral("/apps/tolvary/#/my-files");
    if (picked.contains(QLatin1String("/apps/dashboard")))
        page = QStringLiteral("/apps/tolvary/");
    else if (picked.contains(QLatin1String("/apps/photos")))
        page = QStringLiteral("/apps/tolvary/#/my-files/Photos");
    else if (picked.contains(QLatin1String("/apps/activity")))
        page = QStringLiteral("/apps/tolvary/#/activity");
    return QUrl(base + page);
}

void UserAppsModel::openAppUrl(const QUrl &url)
{
    Utility::openBrowser(appPageUrl(url));
}

} // namespace HVC
