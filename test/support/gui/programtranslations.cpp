// The program's catalogues in a window test.
#include "programtranslations.h"

#include "application.h"

#include <QLocale>

namespace TestSupport {

void installProgramTranslations()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    HVC::Application::installTranslations(
        QStringLiteral(TOLVARY_BINARY_DIR "/src/gui"), QString(), QLocale::system().uiLanguages());
}

} // namespace TestSupport
