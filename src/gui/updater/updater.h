// The process-wide updater: the address and query of the update check, the built-in version
// as text and as one packed number, and the one instance the program asks.
#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QUrl>
#include <QUrlQuery>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcUpdater)

// Created on first use by instance() and never deleted; null while this build has no valid
// update address. Main thread only.
class Updater : public QObject
{
    Q_OBJECT
public:
    // Packed versions: major in bits 56-63, minor 48-55, patch 40-47, build 0-39, OR-ed in
    // without masking, so a minor or patch of 256 or more spills into the field above and a
    // negative build sets every bit above its own. Compared as signed numbers.
    class Helper
    {
    public:
        static qint64 versionToInt(qint64 major, qint64 minor, qint64 patch, qint64 build);
        static qint64 currentVersionToInt();
        // Up to four "%d." numbers; the first one that is missing or malformed ends the scan
        // and it and the rest count as 0, so "3.0.1-beta" is 3.0.1.0 and "" is 0.
        static qint64 stringVersionToInt(const QString &version);
    };

    // The full address of the update check, or an empty URL when the updater is off: the base
    // address is invalid or its host is ".".
    static QUrl updateUrl();
    // The ten items of the update check, built afresh, the configured channel last.
    static QUrlQuery getQueryParams();
    // The built-in four-part version, "33.0.7.2".
    static QString clientVersion();
    // The base address: HALVANE_UPDATE_URL when set (tests point it at their own server),
    // else the build's update server.
    static QString updateBaseUrl();

    static Updater *instance();
    // Replaces the process-wide updater; one that instance() made is deleted, one handed in stays
    // its owner's. Tests put a stand-in here.
    static void setInstance(Updater *updater);

    // One check now, whatever the state.
    virtual void checkForUpdate() = 0;
    // A check if the state allows one: the scheduler's entry.
    virtual void backgroundCheckForUpdate() = 0;
    // Called once at start-up; true asks the program to end at once with status 1.
    virtual bool handleStartup() = 0;

protected:
    Updater() = default;

private:
    static Updater *create();
};

} // namespace HVC
