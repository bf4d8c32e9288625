// The credentials factory.
#include "credentialsfactory.h"

#include "dummycredentials.h"
#include "httpcredentialsgui.h"
#include "webflowcredentials.h"

#include <QLoggingCategory>

namespace HVC {

// Maps a stored authentication type to a newly made credentials object, testing the known names in
// turn and never returning null.
Q_LOGGING_CATEGORY(lcGuiCredentials, "brevora.gui.credentials", QtInfoMsg)

AbstractCredentials *CredentialsFactory::create(const QString &type)
{
    if (type == QLatin1String("http") || type.isEmpty())
        return new HttpCredentialsGui;
    if (type == QLatin1String("dummy"))
        return new DummyCredentials;
    if (type == QLatin1String("webflow"))
        return new WebFlowCredentials;
    // An unknown type still yields an object, so callers need no null check.
    qCWarning(lcGuiCredentials, "Unknown credentials type: %s", qPrintable(type));
    return new DummyCredentials;
}

} // namespace HVC
