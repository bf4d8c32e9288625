// The account setup wizard's entry point.
#pragma once

#include <QObject>

class QWidget;

namespace HVC {

class HalvaneSetupWizard : public QObject
{
    Q_OBJECT
public:
    // Starts the wizard (or raises the running one); calls slot on receiver with the dialog's
    // result (1 = an account was registered) when it ends.
    static void runWizard(QObject *receiver, const char *slot, QWidget *parent = nullptr);
};

} // namespace HVC
