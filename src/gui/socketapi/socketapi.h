// The local socket through which the file manager's extension asks for file states and actions.
#pragma once

#include <QObject>
#include <QString>

namespace HVC {

// Owned by the folder registry. Main thread only.
class SocketApi : public QObject
{
    Q_OBJECT
public:
    explicit SocketApi(QObject *parent = nullptr);
    ~SocketApi() override;

signals:
    void shareCommandReceived(const QString &localPath);
    void fileActivityCommandReceived(const QString &localPath);
    void fileActionsCommandReceived(const QString &localPath);
};

} // namespace HVC
