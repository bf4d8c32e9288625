// The network access managers QML gets (remote images in the windows): the program's own
// manager, with its user agent and request ids, and a disk cache in the user's cache folder.
#pragma once

#include <QQmlNetworkAccessManagerFactory>

namespace HVC {

// Stateless; the engine may call create() from any of its threads.
class AccessManagerFactory : public QQmlNetworkAccessManagerFactory
{
public:
    AccessManagerFactory() = default;
    ~AccessManagerFactory() override;

    QNetworkAccessManager *create(QObject *parent) override;
};

} // namespace HVC
