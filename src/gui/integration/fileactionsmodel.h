// The actions a server declares for a file's type ("client_integration" capability), run as OCS
// requests, and the outcome of the last one as a label with a link.
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QMimeType>
#include <QPointer>
#include <QString>

namespace HVC {

class AccountState;

// Created and owned by the file-actions window. Loads as soon as it holds an account state, a
// local path and a file id (given or found in the journal); the list is only replaced or cleared
// whole. Request jobs are its children: a reply after the model is gone is never processed.
// Response links open only over http or https. Main thread only.
class FileActionsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(
        HVC::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY fileChanged)
    Q_PROPERTY(QByteArray fileId READ fileId WRITE setFileId NOTIFY fileChanged)
    Q_PROPERTY(QString remoteItemPath READ remoteItemPath WRITE setRemoteItemPath NOTIFY fileChanged)
    Q_PROPERTY(QString fileIcon READ fileIcon NOTIFY fileChanged)
    Q_PROPERTY(QString responseLabel READ responseLabel WRITE setResponseLabel NOTIFY responseChanged)
    Q_PROPERTY(QString responseUrl READ responseUrl WRITE setResponseUrl NOTIFY responseChanged)

public:
    struct QueryItem
    {
        QString name;
        QByteArray value;
    };
    using QueryList = QList<QueryItem>;

    struct FileAction
    {
        QString icon;
        QString name;
        QString url;
        QString method;
        QueryList params;
    };

    struct Response
    {
        QString label;
        QString url;
    };

    enum DataRole {
        FileActionIconRole = Qt::UserRole + 1,
        FileActionNameRole,
        FileActionUrlRole,
        FileActionMethodRole,
        FileActionParamsRole,
        FileActionResponseLabelRole,
        FileActionResponseUrlRole,
    };
    Q_ENUM(DataRole)

    static constexpr char fileIdC[] = "fileId";
    static constexpr char filePathC[] = "filePath";
    static constexpr char fileIdUrlC[] = "{fileId}";
    static constexpr char rowC[] = "row";

    explicit FileActionsModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] AccountState *accountState() const { return _accountState; }
    void setAccountState(HVC::AccountState *accountState);
    [[nodiscard]] QString localPath() const { return _localPath; }
    void setLocalPath(const QString &localPath);
    [[nodiscard]] QByteArray fileId() const { return _fileId; }
    void setFileId(const QByteArray &fileId);
    [[nodiscard]] QString remoteItemPath() const { return _remoteItemPath; }
    void setRemoteItemPath(const QString &remoteItemPath);
    [[nodiscard]] QString fileIcon() const { return _fileIcon; }
    [[nodiscard]] QString responseLabel() const { return _response.label; }
    void setResponseLabel(const QString &label) { _response.label = label; }
    [[nodiscard]] QString responseUrl() const { return _response.url; }
    void setResponseUrl(const QString &url) { _response.url = url; }
    void setResponse(const Response &response);

    [[nodiscard]] QMimeType mimeType() const { return _mimeType; }
    [[nodiscard]] QString parseIcon(const QString &icon) const;
    [[nodiscard]] QString parseUrl(const QString &url) const;

public slots:
    void createRequest(int row);
    void processRequest(const QJsonDocument &json, int statusCode);

signals:
    void accountStateChanged();
    void fileChanged();
    void responseChanged();
    void fileActionModelChanged();

private:
    void setupFileProperties();
    void parseEndpoints();
    void clearActions();
    void setFailure(const QString &label);
    // The link of a reply's "URL" element; empty when it is not one a browser may be sent to.
    [[nodiscard]] QString responseLinkOf(const QString &url) const;

    Response _response;
    QList<FileAction> _fileActions;
    QPointer<AccountState> _accountState;
    QString _localPath;
    QByteArray _fileId;
    QString _remoteItemPath;
    QMimeType _mimeType;
    QString _filePath;
    // False for an item of an encrypted folder the server does not know yet: nothing is asked.
    bool _onServer = true;
    QString _accountUrl;
    QString _fileIcon;
};

} // namespace HVC

Q_DECLARE_METATYPE(HVC::FileActionsModel::QueryList)
