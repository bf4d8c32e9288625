// Folder access grants of an application sandbox. No sandbox confines this program, so every
// grant is made and held at once; the types keep callers free of platform tests.
#pragma once

#include "rezodlib.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>

namespace HVC {
namespace Utility {

    // Bookmark data standing for a local path: non-empty for any non-empty path, opaque to callers.
    TOLVARY_REZOD_EXPORT QByteArray createSecurityScopedBookmarkData(const QString &localPath);
    // The user's home directory as the process sees it.
    TOLVARY_REZOD_EXPORT QString getRealHomeDirectory();

    // Holds access to the folder of stored bookmark data while it lives. Move-only; a moved-from
    // guard is invalid and its destruction does nothing. Used from its owner's thread.
    class TOLVARY_REZOD_EXPORT MacSandboxPersistentAccess
    {
    public:
        explicit MacSandboxPersistentAccess(const QByteArray &bookmarkData);
        ~MacSandboxPersistentAccess();
        MacSandboxPersistentAccess(MacSandboxPersistentAccess &&other) noexcept;
        MacSandboxPersistentAccess &operator=(MacSandboxPersistentAccess &&other) noexcept;
        MacSandboxPersistentAccess(const MacSandboxPersistentAccess &) = delete;
        MacSandboxPersistentAccess &operator=(const MacSandboxPersistentAccess &) = delete;

        // Null for empty data; otherwise a guard, valid or not.
        static std::unique_ptr<MacSandboxPersistentAccess> createFromBookmarkData(
            const QByteArray &bookmarkData);

        bool isValid() const;
        // Never stale here: nothing can move the folder out from under a grant.
        bool isStale() const;

        class Impl;

    private:
        std::unique_ptr<Impl> _impl;
    };

    // Holds access to a file or folder the user chose in a dialog while it lives. Move-only.
    class TOLVARY_REZOD_EXPORT MacSandboxSecurityScopedAccess
    {
    public:
        explicit MacSandboxSecurityScopedAccess(const QUrl &url);
        ~MacSandboxSecurityScopedAccess();
        MacSandboxSecurityScopedAccess(MacSandboxSecurityScopedAccess &&other) noexcept;
        MacSandboxSecurityScopedAccess &operator=(MacSandboxSecurityScopedAccess &&other) noexcept;
        MacSandboxSecurityScopedAccess(const MacSandboxSecurityScopedAccess &) = delete;
        MacSandboxSecurityScopedAccess &operator=(const MacSandboxSecurityScopedAccess &) = delete;

        // Never null; test isValid().
        static std::unique_ptr<MacSandboxSecurityScopedAccess> create(const QUrl &url);

        bool isValid() const;

        class Impl;

    private:
        std::unique_ptr<Impl> _impl;
    };

} // namespace Utility
} // namespace HVC
