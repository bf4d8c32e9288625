// Sandbox grants without a sandbox: bookmarks are the folder's file URL, and access always holds.
#include "sandboxaccess.h"

#include <QDir>
#include <QLoggingCategory>

namespace HVC {

namespace {
    Q_LOGGING_CATEGORY(lcMacSandboxUtility, "brevora.common.mac.sandbox.utility", QtInfoMsg)
    Q_LOGGING_CATEGORY(lcMacSandboxPersistent, "brevora.common.mac.sandbox.persistent", QtInfoMsg)
    Q_LOGGING_CATEGORY(lcMacSandbox, "brevora.common.mac.sandbox", QtInfoMsg)
} // namespace

namespace Utility {

    QByteArray createSecurityScopedBookmarkData(const QString &localPath)
    {
        // QDir takes an empty path as the current directory, so without this test the caller would
        // get a bookmark for wherever the process runs.
        if (localPath.isEmpty()) {
            qCWarning(lcMacSandboxUtility) << "Empty path provided for bookmark creation";
            return {};
        }
        // Stored with the folder's definition and handed back unchanged; nothing parses it.
        return QUrl::fromLocalFile(QDir(localPath).absolutePath()).toEncoded();
    }

    QString getRealHomeDirectory()
    {
        return QDir::homePath();
    }

    class MacSandboxPersistentAccess::Impl
    {
    public:
        explicit Impl(const QByteArray &bookmarkData)
        {
            if (bookmarkData.isEmpty()) {
                qCWarning(lcMacSandboxPersistent) << "Empty bookmark data provided";
                return;
            }
            path = QUrl::fromEncoded(bookmarkData).toLocalFile();
            valid = true;
            qCInfo(lcMacSandboxPersistent)
                << "Successfully started persistent access to security-scoped resource:" << path;
        }
        ~Impl()
        {
            // Pairs with the start message, so a guard that never became valid ends silently.
            // Moving a guard hands over the pointer to this object, so the message appears once
            // per grant.
            if (valid)
                qCDebug(lcMacSandboxPersistent) << "Stopped persistent access to security-scoped resource";
        }

        QString path;
        bool valid = false;
    };

    MacSandboxPersistentAccess::MacSandboxPersistentAccess(const QByteArray &bookmarkData)
        : _impl(std::make_unique<Impl>(bookmarkData))
    {
    }

    // Defaulted here and not in the header because unique_ptr can delete Impl only where its
    // definition is complete.
    MacSandboxPersistentAccess::~MacSandboxPersistentAccess() = default;
    MacSandboxPersistentAccess::MacSandboxPersistentAccess(
        MacSandboxPersistentAccess &&other) noexcept = default;
    // Assigning over a guard destroys the Impl it held, which ends that grant, and leaves the
    // source with a null pointer.
    MacSandboxPersistentAccess &MacSandboxPersistentAccess::operator=(
        MacSandboxPersistentAccess &&other) noexcept = default;

    std::unique_ptr<MacSandboxPersistentAccess> MacSandboxPersistentAccess::createFromBookmarkData(
        const QByteArray &bookmarkData)
    {
        // Tested before construction, so empty data gives null without the constructor's warning.
        if (bookmarkData.isEmpty())
            return nullptr;
        return std::make_unique<MacSandboxPersistentAccess>(bookmarkData);
    }

    bool MacSandboxPersistentAccess::isValid() const
    {
        // The pointer is null after a move, so it is tested before the flag is read.
        return _impl && _impl->valid;
    }

    bool MacSandboxPersistentAccess::isStale() const
    {
        return false;
    }

    class MacSandboxSecurityScopedAccess::Impl
    {
    public:
        explicit Impl(const QUrl &url)
            : url(url)
        {
            if (!url.isValid() || url.isEmpty()) {
                qCWarning(lcMacSandbox) << "Invalid or empty URL provided";
                return;
            }
            const auto path = url.toLocalFile();
            if (path.isEmpty()) {
                qCWarning(lcMacSandbox) << "URL does not represent a local file:" << url;
                return;
            }
            valid = true;
            qCDebug(lcMacSandbox) << "Successfully started accessing security-scoped resource:" << path;
        }
        ~Impl()
        {
            if (valid)
                qCDebug(lcMacSandbox) << "Stopped accessing security-scoped resource";
        }

        QUrl url;
        bool valid = false;
    };

    MacSandboxSecurityScopedAccess::MacSandboxSecurityScopedAccess(const QUrl &url)
        : _impl(std::make_unique<Impl>(url))
    {
    }

    MacSandboxSecurityScopedAccess::~MacSandboxSecurityScopedAccess() = default;
    MacSandboxSecurityScopedAccess::MacSandboxSecurityScopedAccess(
        MacSandboxSecurityScopedAccess &&other) noexcept = default;
    MacSandboxSecurityScopedAccess &MacSandboxSecurityScopedAccess::operator=(
        MacSandboxSecurityScopedAccess &&other) noexcept = default;

    std::unique_ptr<MacSandboxSecurityScopedAccess> MacSandboxSecurityScopedAccess::create(const QUrl &url)
    {
        // A bad URL still yields an object, unlike empty data in createFromBookmarkData, so a null
        // test alone does not detect failure.
        return std::make_unique<MacSandboxSecurityScopedAccess>(url);
    }

    bool MacSandboxSecurityScopedAccess::isValid() const
    {
        return _impl && _impl->valid;
    }

} // namespace Utility
} // namespace HVC
