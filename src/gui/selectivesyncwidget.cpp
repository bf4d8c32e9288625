// The selective-sync folder tree.
#include "selectivesyncwidget.h"

#include "configfile.h"
#include "davnamespaces.h"
#include "folderman.h"
#include "literaltext.h"
#include "lscoljob.h"
#include "rezod_exclude.h"
#include "theme.h"
#include "utility.h"

#include <QFileIconProvider>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSet>
#include <QScopedValueRollback>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace HVC {

Q_LOGGING_CATEGORY(lcSelectiveSync, "brevora.gui.selectivesync", QtInfoMsg)

namespace {
    constexpr int sizeRoleColumn = 1;
    constexpr int minimumSide = 600;

    QByteArray namespaced(const char *ns, const char *name)
    {
        return QByteArray(ns) + ':' + name;
    }

    // A server name that would climb out of the listed folder or mean the folder itself.
    bool hasDotComponent(const QStringList &parts)
    {
        for (const auto &part : parts) {
            if (part == QLatin1String(".") || part == QLatin1String(".."))
                return true;
        }
        return false;
    }
} // namespace

bool SelectiveSyncTreeViewItem::operator<(const QTreeWidgetItem &other) const
{
    const auto *tree = treeWidget();
    if (tree && tree->sortColumn() == sizeRoleColumn) {
        return data(sizeRoleColumn, Qt::UserRole).toLongLong()
            < other.data(sizeRoleColumn, Qt::UserRole).toLongLong();
    }
    return QTreeWidgetItem::operator<(other);
}

SelectiveSyncWidget::SelectiveSyncWidget(AccountPtr account, QWidget *parent)
    : QWidget(parent)
    , _account(std::move(account))
    , _folderTree(new QTreeWidget(this))
    , _loading(new QLabel(tr("Loading …"), _folderTree))
    , _excludedFiles(std::make_unique<ExcludedFiles>(QStringLiteral("/")))
{
    setObjectName(QStringLiteral("selectiveSyncWidget"));
    _folderTree->setObjectName(QStringLiteral("folderTree"));
    _loading->setObjectName(QStringLiteral("loadingLabel"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *header = new QLabel(tr("Deselect remote folders you do not wish to synchronize."), this);
    header->setObjectName(QStringLiteral("headerLabel"));
    header->setWordWrap(true);
    layout->addWidget(header);
    layout->addWidget(_folderTree);

    connect(_folderTree, &QTreeWidget::itemExpanded, this, &SelectiveSyncWidget::slotItemExpanded);
    connect(_folderTree, &QTreeWidget::itemChanged, this, &SelectiveSyncWidget::slotItemChanged);
    _folderTree->setSortingEnabled(true);
    _folderTree->sortByColumn(0, Qt::AscendingOrder);
    _folderTree->setColumnCount(2);
    _folderTree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _folderTree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    _folderTree->header()->setStretchLastSection(true);
    // Sized to the rows around the shown ones: measuring a thousand rows on every change made a
    // large folder slow to list.
    _folderTree->header()->setResizeContentsPrecision(100);
    _folderTree->headerItem()->setText(0, tr("Name"));
    _folderTree->headerItem()->setText(1, tr("Size"));

    ConfigFile::setupDefaultExcludeFilePaths(*_excludedFiles);
    _excludedFiles->reloadExcludeFiles();
}

SelectiveSyncWidget::~SelectiveSyncWidget() = default;

QSize SelectiveSyncWidget::sizeHint() const
{
    return QWidget::sizeHint().expandedTo(QSize(minimumSide, minimumSide));
}

void SelectiveSyncWidget::setFolderInfo(
    const QString &folderPath, const QString &rootName, const QStringList &oldBlackList)
{
    _folderPath = folderPath;
    if (_folderPath.startsWith(QLatin1Char('/')))
        _folderPath.remove(0, 1);
    _rootName = rootName;
    _oldBlackList = oldBlackList;
    refreshFolders();
}

QString SelectiveSyncWidget::listedBasePath() const
{
    auto base = Utility::trailingSlashPath(_account->davUrl().path());
    if (!_folderPath.isEmpty())
        base += _folderPath + QLatin1Char('/');
    return base;
}

void SelectiveSyncWidget::showLoadingLabel(const QString &text)
{
    _loading->setText(text);
    _loading->resize(_loading->sizeHint());
    _loading->show();
}

void SelectiveSyncWidget::refreshFolders()
{
    _encryptedPaths.clear();
    _listedFilesSize = 0;

    auto *job = new LsColJob(_account, _folderPath);
    job->setProperties({QByteArrayLiteral("resourcetype"), namespaced(hvNamespaceC, "size"),
        namespaced(bvNamespaceC, "is-encrypted")});
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    connect(job, &LsColJob::directoryListingSubfolders, this,
        &SelectiveSyncWidget::slotUpdateRootFolderFilesSize);
    connect(job, &LsColJob::finishedWithError, this, &SelectiveSyncWidget::slotLscolFinishedWithError);
    connect(job, &LsColJob::directoryListingIterated, this, &SelectiveSyncWidget::slotGatherEncryptedPaths);
    job->start();

    _folderTree->clear();
    _loading->setText(tr("Loading …"));
    _loading->resize(_loading->sizeHint());
    _loading->move(10, _folderTree->header()->height() + 10);
    _loading->show();
}

void SelectiveSyncWidget::slotGatherEncryptedPaths(
    const QString &path, const QMap<QString, QString> &properties)
{
    // The files of the listed folder count towards its size; the listing keeps its table of
    // sizes for folders only.
    if (!properties.value(QStringLiteral("resourcetype")).contains(QLatin1String("collection"))) {
        const qint64 size = properties.value(QStringLiteral("size")).toLongLong();
        if (size > 0)
            _listedFilesSize += size;
    }
    if (properties.value(QStringLiteral("is-encrypted")) != QLatin1String("1"))
        return;
    const auto base = listedBasePath();
    if (!path.startsWith(base))
        return;
    _encryptedPaths.append(Utility::trailingSlashPath(path.mid(base.size())));
}

void SelectiveSyncWidget::slotUpdateDirectories(QStringList list)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    QScopedValueRollback<bool> inserting(_inserting, true);
    // Names are looked up by hash while this listing is merged; the index lives for this call.
    _childIndex.clear();
    const auto dropIndex = qScopeGuard([this] {
        _childIndex.clear();
        _pendingChildren.clear();
    });

    const auto base = listedBasePath();
    const bool ignoreHidden = FolderMan::instance() && FolderMan::instance()->ignoreHiddenFiles();
    list.erase(
        std::remove_if(list.begin(), list.end(),
            [&](const QString &entry) { return _excludedFiles->isExcluded(entry, base, ignoreHidden); }),
        list.end());

    if (_oldBlackList == QStringList(QStringLiteral("/"))) {
        _oldBlackList.clear();
        for (const auto &entry : std::as_const(list)) {
            const auto relative = entry.mid(base.size());
            if (!relative.isEmpty())
                _oldBlackList.append(Utility::trailingSlashPath(relative));
        }
    }

    auto *root = static_cast<SelectiveSyncTreeViewItem *>(_folderTree->topLevelItem(0));
    if (!root && list.size() <= 1) {
        showLoadingLabel(tr("No subfolders currently on the server."));
        return;
    }
    _loading->hide();

    if (!root) {
        root = new SelectiveSyncTreeViewItem(_folderTree);
        root->setText(0, _rootName);
        root->setIcon(0, Theme::instance()->applicationIcon());
        root->setData(0, Qt::UserRole, QString());
        root->setCheckState(0, Qt::Checked);
        if (job) {
            const auto size = job->folderInfos().value(base).size;
            if (size >= 0) {
                root->setText(1, Utility::octetsToString(size));
                root->setData(1, Qt::UserRole, size);
            }
        }
    }

    // Parents before their children is all the order insertion needs; the tree sorts for display.
    std::sort(list.begin(), list.end());
    for (const auto &entry : std::as_const(list)) {
        qint64 size = 0;
        if (job) {
            const auto &infos = job->folderInfos();
            const auto found = infos.constFind(entry);
            size = found == infos.constEnd() ? -1 : found->size;
        }
        auto path = entry.mid(base.size());
        const auto asFolder = Utility::trailingSlashPath(path);
        const bool belowEncrypted =
            std::any_of(_encryptedPaths.cbegin(), _encryptedPaths.cend(), [&](const QString &encrypted) {
                return asFolder.size() > encrypted.size() && asFolder.startsWith(encrypted);
            });
        if (belowEncrypted)
            continue;
        auto parts = path.split(QLatin1Char('/'));
        if (!parts.isEmpty() && parts.last().isEmpty())
            parts.removeLast();
        if (parts.isEmpty())
            continue;
        if (hasDotComponent(parts)) {
            qCWarning(lcSelectiveSync) << "Ignoring a listed folder with a dot component:" << entry;
            continue;
        }
        recursiveInsert(root, parts, asFolder, size);
    }
    // New items join their parents in one step each, filled already: no signal per field.
    for (auto it = _pendingChildren.begin(); it != _pendingChildren.end(); ++it)
        it.key()->addChildren(*it);
    _pendingChildren.clear();

    for (int i = 0; i < root->childCount(); ++i) {
        if (root->child(i)->checkState(0) != Qt::Checked) {
            root->setCheckState(0, Qt::PartiallyChecked);
            break;
        }
    }
    root->setExpanded(true);
}

void SelectiveSyncWidget::recursiveInsert(
    QTreeWidgetItem *parent, QStringList pathTrail, QString path, qint64 size)
{
    if (pathTrail.isEmpty()) {
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        parent->setToolTip(0, literalText(path));
        parent->setData(0, Qt::UserRole, path);
        return;
    }

    auto &children = childIndex(parent);
    QTreeWidgetItem *item = children.value(pathTrail.first());
    if (!item) {
        item = new SelectiveSyncTreeViewItem;
        _pendingChildren[parent].append(item);
        children.insert(pathTrail.first(), item);
        if (parent->checkState(0) == Qt::Checked || parent->checkState(0) == Qt::PartiallyChecked) {
            item->setCheckState(0, Qt::Checked);
            for (const auto &entry : std::as_const(_oldBlackList)) {
                if (entry == path || entry == QLatin1String("/")) {
                    item->setCheckState(0, Qt::Unchecked);
                    break;
                }
                if (entry.startsWith(path))
                    item->setCheckState(0, Qt::PartiallyChecked);
            }
        } else {
            item->setCheckState(0, Qt::Unchecked);
        }
        item->setIcon(0, folderIcon());
        item->setText(0, pathTrail.first());
        if (size >= 0) {
            item->setText(1, Utility::octetsToString(size));
            item->setData(1, Qt::UserRole, size);
        }
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }

    pathTrail.removeFirst();
    recursiveInsert(item, pathTrail, path, size);
}

QIcon SelectiveSyncWidget::folderIcon()
{
    if (_folderIcon.isNull())
        _folderIcon = QFileIconProvider().icon(QFileIconProvider::Folder);
    return _folderIcon;
}

QHash<QString, QTreeWidgetItem *> &SelectiveSyncWidget::childIndex(QTreeWidgetItem *parent)
{
    auto it = _childIndex.find(parent);
    if (it != _childIndex.end())
        return *it;
    QHash<QString, QTreeWidgetItem *> children;
    children.reserve(parent->childCount());
    for (int i = 0; i < parent->childCount(); ++i) {
        auto *child = parent->child(i);
        // The first of equal names wins, as a walk of the children would find it.
        if (!children.contains(child->text(0)))
            children.insert(child->text(0), child);
    }
    return *_childIndex.insert(parent, std::move(children));
}

void SelectiveSyncWidget::slotUpdateRootFolderFilesSize(const QStringList &subfolders)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    if (!job) {
        qCWarning(lcSelectiveSync) << "slotUpdateRootFolderFilesSize must have a valid sender";
        return;
    }
    Q_UNUSED(subfolders);
    _rootFilesSize = _listedFilesSize;
}

void SelectiveSyncWidget::slotItemExpanded(QTreeWidgetItem *item)
{
    const auto path = item->data(0, Qt::UserRole).toString();
    if (path.isEmpty())
        return;
    auto prefix = _folderPath;
    if (!prefix.isEmpty())
        prefix += QLatin1Char('/');
    auto *job = new LsColJob(_account, prefix + path);
    job->setProperties({QByteArrayLiteral("resourcetype"), namespaced(hvNamespaceC, "size")});
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    job->start();
}

void SelectiveSyncWidget::slotItemChanged(QTreeWidgetItem *item, int column)
{
    if (column != 0 || _inserting)
        return;

    if (item->checkState(0) == Qt::Checked) {
        auto *parent = item->parent();
        if (parent && parent->checkState(0) != Qt::Checked) {
            bool allChecked = true;
            for (int i = 0; i < parent->childCount(); ++i) {
                if (parent->child(i)->checkState(0) != Qt::Checked) {
                    allChecked = false;
                    break;
                }
            }
            if (allChecked)
                parent->setCheckState(0, Qt::Checked);
            else if (parent->checkState(0) == Qt::Unchecked)
                parent->setCheckState(0, Qt::PartiallyChecked);
        }
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->checkState(0) != Qt::Checked)
                item->child(i)->setCheckState(0, Qt::Checked);
        }
    }

    if (item->checkState(0) == Qt::Unchecked) {
        auto *parent = item->parent();
        if (parent && parent->checkState(0) == Qt::Checked)
            parent->setCheckState(0, Qt::PartiallyChecked);
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->checkState(0) != Qt::Unchecked)
                item->child(i)->setCheckState(0, Qt::Unchecked);
        }
        // The whole folder cannot be left out: its files still sync.
        if (!parent)
            item->setCheckState(0, Qt::PartiallyChecked);
    }

    if (item->checkState(0) == Qt::PartiallyChecked) {
        auto *parent = item->parent();
        if (parent && parent->checkState(0) != Qt::PartiallyChecked)
            parent->setCheckState(0, Qt::PartiallyChecked);
    }
}

void SelectiveSyncWidget::slotLscolFinishedWithError(QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::ContentNotFoundError)
        showLoadingLabel(tr("No subfolders currently on the server."));
    else
        showLoadingLabel(tr("An error occurred while loading the list of sub folders."));
}

QStringList SelectiveSyncWidget::createBlackList(QTreeWidgetItem *root) const
{
    if (!root)
        root = _folderTree->topLevelItem(0);
    if (!root)
        return {};

    switch (root->checkState(0)) {
    case Qt::Checked:
        return {};
    case Qt::Unchecked:
        return {root->data(0, Qt::UserRole).toString() + QLatin1Char('/')};
    case Qt::PartiallyChecked:
        break;
    }

    QStringList result;
    if (root->childCount() > 0) {
        for (int i = 0; i < root->childCount(); ++i)
            result += createBlackList(root->child(i));
        return result;
    }
    // Never listed: keep what the old list said inside it.
    const auto path = root->data(0, Qt::UserRole).toString();
    const auto prefix = path.isEmpty() ? QString() : path + QLatin1Char('/');
    for (const auto &entry : std::as_const(_oldBlackList)) {
        if (entry.startsWith(prefix))
            result += entry;
    }
    return result;
}

qint64 SelectiveSyncWidget::estimatedSize(QTreeWidgetItem *root) const
{
    if (!root)
        root = _folderTree->topLevelItem(0);
    if (!root)
        return -1;

    switch (root->checkState(0)) {
    case Qt::Unchecked:
        return 0;
    case Qt::Checked:
        return root->data(1, Qt::UserRole).toLongLong();
    case Qt::PartiallyChecked:
        break;
    }

    if (root->childCount() == 0)
        return -1;
    qint64 sum = 0;
    for (int i = 0; i < root->childCount(); ++i) {
        const auto childSize = estimatedSize(root->child(i));
        if (childSize < 0)
            return -1;
        sum += childSize;
    }
    if (!root->parent())
        sum += _rootFilesSize;
    return sum;
}

} // namespace HVC
