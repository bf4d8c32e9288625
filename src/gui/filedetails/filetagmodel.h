// The tags the server keeps for one file (its ordinary tags, then its system tags), as a list
// model that shows at most a chosen number and names the rest in one overflow text.
#pragma once

#include "account.h"

#include <QAbstractListModel>
#include <QStringList>
#include <QVariantMap>

namespace HVC {

// Fetches on construction and again on every path or account change; replies of earlier
// requests are applied when they arrive. A failed or empty reply keeps the tags. Main thread only.
class FileTagModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString serverRelativePath READ serverRelativePath WRITE setServerRelativePath NOTIFY
            serverRelativePathChanged)
    Q_PROPERTY(HVC::AccountPtr account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(int maxTags READ maxTags WRITE setMaxTags NOTIFY maxTagsChanged)
    Q_PROPERTY(int totalTags READ totalTags NOTIFY totalTagsChanged)
    Q_PROPERTY(QString overflowTagsString READ overflowTagsString NOTIFY overflowTagsStringChanged)

public:
    FileTagModel(const QString &serverRelativePath, const AccountPtr &account, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    [[nodiscard]] QString serverRelativePath() const { return _serverRelativePath; }
    [[nodiscard]] AccountPtr account() const { return _account; }
    // 0 shows every tag.
    [[nodiscard]] int maxTags() const { return _maxTags; }
    [[nodiscard]] int totalTags() const { return int(_tags.size()); }
    [[nodiscard]] QString overflowTagsString() const { return _overflowTagsString; }

public slots:
    void setServerRelativePath(const QString &serverRelativePath);
    void setAccount(const HVC::AccountPtr &account);
    void setMaxTags(int maxTags);
    void updateOverflowTagsString();
    void resetForNewFile();

signals:
    void serverRelativePathChanged();
    void accountChanged();
    void maxTagsChanged();
    void totalTagsChanged();
    void overflowTagsStringChanged();

private slots:
    void fetchFileTags();
    void processFileTagRequestFinished(const QVariantMap &result);
    void processFileTagRequestFinishedWithError();

private:
    QString _serverRelativePath;
    AccountPtr _account;
    QStringList _tags;
    int _maxTags = 0;
    QString _overflowTagsString;
};

} // namespace HVC
