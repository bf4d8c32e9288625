// The current account's web apps for the tray header's "More apps" menu; picking one opens the
// matching page of the product's web application.
#pragma once

#include "accountstate.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>

namespace HVC {

// One per process, made on first use. Refers to apps its account state owns and drops them at
// the next rebuild. Main thread only.
class UserAppsModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum UserAppsRoles {
        NameRole = Qt::UserRole + 1,
        UrlRole,
        IconUrlRole,
    };
    Q_ENUM(UserAppsRoles)

    static UserAppsModel *instance();

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void buildAppList();
    // The product's page the picked app stands for, on the current account's server.
    [[nodiscard]] static QUrl appPageUrl(const QUrl &url);

public slots:
    void openAppUrl(const QUrl &url);

private:
    UserAppsModel() = default;

    QList<QPointer<AccountApp>> _apps;
};

} // namespace HVC
