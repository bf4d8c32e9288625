// One sync folder: a local folder kept in sync with a folder of an account's server.
#pragma once

#include "accountstate.h"
#include "syncresult.h"

#include <QMap>
#include <QObject>
#include <QString>

namespace HVC {

// Owned by the folder registry. Main thread only.
class Folder : public QObject
{
    Q_OBJECT
public:
    // The registry's folders by alias, in alias order.
    using Map = QMap<QString, Folder *>;

    explicit Folder(QObject *parent = nullptr);
    ~Folder() override;

    [[nodiscard]] QString alias() const { return _alias; }
    // The local path, cleaned, without a trailing "/".
    [[nodiscard]] QString cleanPath() const;
    // May be null.
    [[nodiscard]] AccountState *accountState() const { return _accountState.data(); }
    // Whether access to the folder must be granted again before it can sync.
    [[nodiscard]] bool needsSandboxBookmark() const { return false; }
    // Downloads a placeholder's content with the next run (folder-relative path).
    void implicitlyHydrateFile(const QString &relativePath);

signals:
    void syncFinished(const HVC::SyncResult &result);

private:
    QString _alias;
    QString _path;
    AccountStatePtr _accountState;
};

} // namespace HVC
