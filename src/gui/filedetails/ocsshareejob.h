// The server's search for share recipients.
#pragma once

#include "ocsjob.h"

namespace HVC {

// See OcsJob. The sharee search model reads the reply itself.
class OcsShareeJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsShareeJob(AccountPtr account);

    // itemType is "file" or "folder"; lookup asks the global lookup server too.
    void getSharees(const QString &search, const QString &itemType, int page, int perPage, bool lookup);

signals:
    void shareeJobFinished(const QJsonDocument &reply);

private slots:
    void jobDone(const QJsonDocument &reply);
};

} // namespace HVC
