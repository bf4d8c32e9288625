// The per-test system trash.
#include "temporarytrash.h"

#include <QFile>

namespace TestSupport {

namespace {
    // Redirects the trash through the environment variable named here and puts the former state
    // back at the end.
    const char dataHomeVariable[] = "XDG_DATA_HOME";
}

TemporaryTrash::TemporaryTrash()
    : _oldDataHome(qgetenv(dataHomeVariable))
    , _hadDataHome(qEnvironmentVariableIsSet(dataHomeVariable))
{
    if (_dir.isValid())
        qputenv(dataHomeVariable, QFile::encodeName(_dir.path()));
}

TemporaryTrash::~TemporaryTrash()
{
    // Unset and set-but-empty both read as empty bytes; the flag tells them apart.
    if (_hadDataHome)
        qputenv(dataHomeVariable, _oldDataHome);
    else
        qunsetenv(dataHomeVariable);
}

QString TemporaryTrash::trashedPath(const QString &name) const
{
    return _dir.path() + QStringLiteral("/Trash/files/") + name;
}

} // namespace TestSupport
