// A private system trash for one test: files moved to the trash land below a temporary data
// directory while the fixture lives, never in the user's own trash or another test's.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

// Points XDG_DATA_HOME at a temporary directory on construction and restores it on destruction.
// Main thread only; one at a time.
class TemporaryTrash
{
public:
    TemporaryTrash();
    ~TemporaryTrash();
    TemporaryTrash(const TemporaryTrash &) = delete;
    TemporaryTrash &operator=(const TemporaryTrash &) = delete;

    [[nodiscard]] bool isValid() const { return _dir.isValid(); }
    // Where a trashed entry of that name is found, "Trash/files/<name>".
    [[nodiscard]] QString trashedPath(const QString &name) const;

private:
    QTemporaryDir _dir;
    QByteArray _oldDataHome;
    bool _hadDataHome = false;
};

} // namespace TestSupport
