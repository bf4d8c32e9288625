// The program's own catalogues in a window test, loaded as the program loads them at start: the
// texts are written in English, but only the English catalogue gives them their plural forms.
#pragma once

namespace TestSupport {

// Installs the catalogues of the build tree for the session's languages (English when none has
// one); once per process, after the application object exists.
void installProgramTranslations();

} // namespace TestSupport
