// The test process's own home folder.
#include "privatehome.h"

#include <QFile>

namespace TestSupport {

PrivateHome::PrivateHome()
    : _previous(qgetenv("HOME"))
{
    if (_dir.isValid())
        qputenv("HOME", QFile::encodeName(_dir.path()));
}

PrivateHome::~PrivateHome()
{
    qputenv("HOME", _previous);
}

} // namespace TestSupport
