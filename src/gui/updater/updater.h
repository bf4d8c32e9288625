// The process-wide updater: checks for new versions and may take over the program's start.
#pragma once

#include <QObject>

namespace HVC {

// Created on first use and kept; null when this build has no updater. Main thread only.
class Updater : public QObject
{
    Q_OBJECT
public:
    static Updater *instance();

    // True when the updater took over the start and the program must end with status 1.
    virtual bool handleStartup() = 0;

protected:
    Updater() = default;
};

} // namespace HVC
