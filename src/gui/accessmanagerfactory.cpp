// The network access managers of the QML engine.
#include "accessmanagerfactory.h"

#include "accessmanager.h"

#include <QNetworkDiskCache>
#include <QStandardPaths>

namespace HVC {

AccessManagerFactory::~AccessManagerFactory() = default;

QNetworkAccessManager *AccessManagerFactory::create(QObject *parent)
{
    auto *manager = new AccessManager(parent);
    auto *cache = new QNetworkDiskCache(manager);
    cache->setCacheDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    manager->setCache(cache);
    return manager;
}

} // namespace HVC
