// A home folder of the test process's own. The standard paths' test mode keeps its configuration,
// cache and data below the home folder, which every test of the session shares: files there at a
// fixed name (the autostart entry, the bookmarks, the temporary log folder) are written and
// removed by other tests running at the same time.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

// Points HOME at a temporary folder while it lives; made before anything reads the paths (in
// initTestCase, before the folder registry). Main thread only.
class PrivateHome
{
public:
    PrivateHome();
    ~PrivateHome();
    PrivateHome(const PrivateHome &) = delete;
    PrivateHome &operator=(const PrivateHome &) = delete;

    [[nodiscard]] bool isValid() const { return _dir.isValid(); }
    [[nodiscard]] QString path() const { return _dir.path(); }

private:
    QTemporaryDir _dir;
    QByteArray _previous;
};

} // namespace TestSupport
