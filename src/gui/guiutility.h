// Graphical helpers many windows share: opening a web address, a new e-mail or a local file in
// the desktop's programs, and the menu texts of virtual-file availability and actions.
#pragma once

#include "vfs.h"

#include <QString>
#include <QUrl>

class QWidget;

namespace HVC {
namespace Utility {

    // Main thread only. The widget is the parent of the error box; with none, failures are only
    // logged. Texts are translated in the context "utility".

    // Only http and https addresses reach the desktop; anything else is refused with a warning.
    bool openBrowser(const QUrl &url, QWidget *parent = nullptr);
    // A new message with the subject and body, both encoded into a "mailto:" address.
    bool openEmailComposer(const QString &subject, const QString &body, QWidget *parent = nullptr);
    // A local file or folder, in the desktop's program for it. The caller has checked the path.
    bool openLocalPath(const QString &path, QWidget *parent = nullptr);
    // Why the desktop did not open a local file or folder, for a person: the program that is
    // missing where that is the cause.
    QString openLocalPathFailure();

    QString vfsCurrentAvailabilityText(VfsItemAvailability availability);
    QString vfsPinActionText();
    QString vfsFreeSpaceActionText();

} // namespace Utility
} // namespace HVC
