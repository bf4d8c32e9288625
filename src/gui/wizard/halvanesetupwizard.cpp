// The account setup wizard.
#include "halvanesetupwizard.h"

#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcWizard, "brevora.gui.wizard", QtInfoMsg)

void HalvaneSetupWizard::runWizard(QObject *receiver, const char *slot, QWidget *parent)
{
    Q_UNUSED(receiver)
    Q_UNUSED(slot)
    Q_UNUSED(parent)
    qCInfo(lcWizard) << "The setup wizard is not available yet";
}

} // namespace HVC
