// The list of the web apps of the server's navigation bar, with absolute addresses.
#pragma once

#include "ocsjob.h"

namespace HVC {

// See OcsJob. A 304 answer (the list is unchanged since the ETag sent) arrives as
// appsJobFinished with a null document and 304.
class OcsNavigationAppsJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsNavigationAppsJob(AccountPtr account);

    void getNavigationApps();

signals:
    void appsJobFinished(const QJsonDocument &reply, int statusCode);

private slots:
    void jobDone(const QJsonDocument &reply, int statusCode);
};

} // namespace HVC
