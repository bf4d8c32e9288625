// A private configuration directory and system-wide defaults file for one test: ConfigFile reads
// and writes only there while the fixture lives, never the user's own configuration.
#pragma once

#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

namespace TestSupport {

class TemporaryConfig
{
public:
    TemporaryConfig();
    ~TemporaryConfig();

    bool isValid() const { return _dir.isValid(); }
    // Without a trailing slash.
    QString configDir() const;
    QString configFile() const;
    QString systemDefaultsFile() const;

    // Direct access to the files, bypassing ConfigFile, to arrange and to inspect.
    std::unique_ptr<QSettings> userSettings() const;
    std::unique_ptr<QSettings> systemSettings() const;
    // The user's file as bytes; empty when it does not exist.
    QByteArray rawConfigFile() const;

private:
    QTemporaryDir _dir;
};

} // namespace TestSupport
