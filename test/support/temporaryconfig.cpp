// The per-test configuration directory.
#include "temporaryconfig.h"

#include "configfile.h"
#include "theme.h"

#include <QDir>
#include <QFile>

namespace TestSupport {

// Creates a temporary directory with one folder for the user's settings and one for the system
// defaults, then points ConfigFile at both. The paths are worked out on each call from that
// directory and the theme's file name, so direct access and ConfigFile meet on the same files.
TemporaryConfig::TemporaryConfig()
{
    // Ends the test program, since going on would leave ConfigFile with unusable paths.
    if (!_dir.isValid())
        qFatal("cannot create a temporary configuration directory");
    QDir(_dir.path()).mkpath(QStringLiteral("conf"));
    QDir(_dir.path()).mkpath(QStringLiteral("system"));
    HVC::ConfigFile::setConfDir(configDir());
    HVC::ConfigFile::setSystemDefaultsFile(systemDefaultsFile());
}

TemporaryConfig::~TemporaryConfig()
{
    HVC::ConfigFile::setSystemDefaultsFile(QString());
}

QString TemporaryConfig::configDir() const
{
    return _dir.path() + QStringLiteral("/conf");
}

QString TemporaryConfig::configFile() const
{
    return configDir() + QLatin1Char('/') + HVC::Theme::instance()->configFileName();
}

QString TemporaryConfig::systemDefaultsFile() const
{
    return _dir.path() + QStringLiteral("/system/") + HVC::Theme::instance()->configFileName();
}

std::unique_ptr<QSettings> TemporaryConfig::userSettings() const
{
    // Each call makes a separate object owned by the caller; its changes surely reach the file on
    // sync() or destruction.
    return std::make_unique<QSettings>(configFile(), QSettings::IniFormat);
}

std::unique_ptr<QSettings> TemporaryConfig::systemSettings() const
{
    return std::make_unique<QSettings>(systemDefaultsFile(), QSettings::IniFormat);
}

QByteArray TemporaryConfig::rawConfigFile() const
{
    QFile file(configFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace TestSupport
