// The add-folder wizard and its three pages.
#include "folderwizard.h"

#include "creds/abstractcredentials.h"
#include "davnamespaces.h"
#include "folderman.h"
#include "halvanewizard.h"
#include "literaltext.h"
#include "lscoljob.h"
#include "mkcoljob.h"
#include "sandboxaccess.h"
#include "selectivesyncwidget.h"
#include "theme.h"
#include "utility.h"
#include "vfs.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPushButton>
#include <QResizeEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcWizard)

namespace {
    const QColor warningLight(255, 255, 192);
    const QColor warningDark(63, 63, 0);

    // "Docs" becomes "/Docs" and an empty path becomes "/"; a path that already starts with a
    // slash is returned as it is.
    QString withLeadingSlash(QString path)
    {
        if (!path.startsWith(QLatin1Char('/')))
            path.prepend(QLatin1Char('/'));
        return path;
    }

    // Only components that are exactly "." or ".." count, so a name such as ".config" passes.
    bool hasDotComponent(const QStringList &parts)
    {
        return std::any_of(parts.cbegin(), parts.cend(),
            [](const QString &part) { return part == QLatin1String(".") || part == QLatin1String(".."); });
    }
} // namespace

// ---- warnings ----

QString FormatWarningsWizardPage::formatWarnings(const QStringList &warnings) const
{
    // The result is rich text, so each warning is escaped and the label showing it must use
    // Qt::RichText. One warning comes back without list markup, two or more as a bulleted list.
    if (warnings.isEmpty())
        return {};
    if (warnings.size() == 1)
        return Utility::escape(warnings.first());
    QString formatted = QStringLiteral("<ul>");
    for (const auto &warning : warnings)
        formatted += QStringLiteral("<li>%1</li>").arg(Utility::escape(warning));
    formatted += QStringLiteral("</ul>");
    return formatted;
}

void FormatWarningsWizardPage::applyWarningPalette(QLabel *label)
{
    auto palette = label->palette();
    const auto color = Theme::instance()->darkMode() ? warningDark : warningLight;
    // All three colour groups are set so that the label looks the same in an inactive window or
    // when disabled. The other palette roles are kept.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, QPalette::Window, QBrush(color));
        palette.setBrush(group, QPalette::Base, QBrush(color));
    }
    label->setPalette(palette);
}

// ---- local folder ----

FolderWizardLocalPath::FolderWizardLocalPath(const AccountPtr &account)
    : FormatWarningsWizardPage()
    , _account(account)
{
    setObjectName(QStringLiteral("FolderWizardSourcePage"));
    resize(423, 174);
    auto *layout = new QGridLayout(this);
    auto *groupBox = new QGroupBox(tr("Pick a local folder on your computer to sync"), this);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    auto *row = new QHBoxLayout(groupBox);
    _localFolderLineEdit = new QLineEdit(groupBox);
    _localFolderLineEdit->setObjectName(QStringLiteral("localFolderLineEdit"));
    // The text changes only through slotChooseLocalFolder, so it is always a path picked in the
    // dialog or empty.
    _localFolderLineEdit->setReadOnly(true);
    _localFolderChooseBtn = new QPushButton(tr("&Choose …"), groupBox);
    _localFolderChooseBtn->setObjectName(QStringLiteral("localFolderChooseBtn"));
    row->addWidget(_localFolderLineEdit);
    row->addWidget(_localFolderChooseBtn);
    layout->addWidget(groupBox, 0, 0);
    _warnLabel = new QLabel(this);
    _warnLabel->setObjectName(QStringLiteral("warnLabel"));
    _warnLabel->setAutoFillBackground(true);
    _warnLabel->setFrameShape(QFrame::StyledPanel);
    _warnLabel->setMargin(3);
    layout->addWidget(_warnLabel, 1, 0);
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 0);

    // Makes the path available as wizard()->field("sourceFolder"), which
    // FolderWizardSelectiveSync::validatePage reads. The asterisk marks the field as mandatory for
    // QWizardPage::isComplete; this page overrides that method without calling it, so the path
    // check there decides.
    registerField(QStringLiteral("sourceFolder*"), _localFolderLineEdit);
    connect(_localFolderChooseBtn, &QAbstractButton::clicked, this,
        &FolderWizardLocalPath::slotChooseLocalFolder);
    _localFolderChooseBtn->setToolTip(tr("Click to select a local folder to sync."));
    _localFolderLineEdit->setToolTip(tr("Enter the path to the local folder."));

    _warnLabel->setTextFormat(Qt::RichText);
    _warnLabel->hide();
    applyWarningPalette(_warnLabel);
}

void FolderWizardLocalPath::initializePage()
{
    _warnLabel->hide();
    // Deferred to the event loop so that the page can finish being set up before the modal dialog
    // opens. The dialog opens by itself on every entry until a folder has been picked.
    if (_firstTime)
        QTimer::singleShot(0, this, &FolderWizardLocalPath::slotChooseLocalFolder);
}

void FolderWizardLocalPath::cleanupPage()
{
    _warnLabel->hide();
}

// Although const, this also updates the warning label, so the message and the state of the Next
// button come from the same check. It runs again whenever completeChanged is emitted.
bool FolderWizardLocalPath::isComplete() const
{
    auto serverUrl = _account->url();
    // Without credentials the check gets a URL with an empty user name.
    serverUrl.setUserName(_account->credentials() ? _account->credentials()->user() : QString());
    // Undoes the toNativeSeparators of slotChooseLocalFolder: on Windows "C:\Users\a" is shown and
    // "C:/Users/a" is checked.
    const auto path = QDir::fromNativeSeparators(_localFolderLineEdit->text());
    const auto [status, message] = FolderMan::instance()->checkPathValidityForNewFolder(path, serverUrl);
    Q_UNUSED(status)

    _warnLabel->setWordWrap(true);
    // The message alone decides: any text is shown and blocks the page, whatever the status says.
    if (!message.isEmpty()) {
        _warnLabel->show();
        _warnLabel->setText(formatWarnings({message}));
        return false;
    }
    _warnLabel->hide();
    _warnLabel->clear();
    return true;
}

void FolderWizardLocalPath::slotChooseLocalFolder()
{
    const bool wasFirstTime = _firstTime;
    const auto dir = QFileDialog::getExistingDirectory(
        this, tr("Select the source folder"), Utility::getRealHomeDirectory(), QFileDialog::ShowDirsOnly);
    if (!dir.isEmpty()) {
        _localFolderLineEdit->setText(QDir::toNativeSeparators(dir));
        // From now on a cancelled dialog keeps the path chosen before. Cancelling while no folder
        // has been picked yet emits initialFolderSelectionCanceled instead, which the wizard
        // connects to reject.
        _firstTime = false;
    } else if (wasFirstTime) {
        emit initialFolderSelectionCanceled();
    }
    emit completeChanged();
}

void FolderWizardLocalPath::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        // Sets the palette of the label only, so the page gets no further PaletteChange from it
        // and this does not call itself again.
        applyWarningPalette(_warnLabel);
        break;
    default:
        break;
    }
    FormatWarningsWizardPage::changeEvent(event);
}

// ---- remote folder ----

FolderWizardRemotePath::FolderWizardRemotePath(const AccountPtr &account)
    : FormatWarningsWizardPage()
    , _account(account)
{
    setObjectName(QStringLiteral("FolderWizardTargetPage"));
    resize(520, 350);
    auto *layout = new QGridLayout(this);
    auto *groupBox = new QGroupBox(tr("Select a remote destination folder"), this);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    groupBox->setFlat(true);
    groupBox->setCheckable(false);
    auto *inner = new QGridLayout(groupBox);
    _folderTreeWidget = new QTreeWidget(groupBox);
    _folderTreeWidget->setObjectName(QStringLiteral("folderTreeWidget"));
    _folderTreeWidget->setSortingEnabled(true);
    _folderTreeWidget->setHeaderHidden(true);
    _folderTreeWidget->setHeaderLabels({tr("Folders")});
    inner->addWidget(_folderTreeWidget, 0, 0, 4, 1);
    _addFolderButton = new QPushButton(tr("Create folder"), groupBox);
    _addFolderButton->setObjectName(QStringLiteral("addFolderButton"));
    inner->addWidget(_addFolderButton, 1, 1);
    _refreshButton = new QPushButton(tr("Refresh"), groupBox);
    _refreshButton->setObjectName(QStringLiteral("refreshButton"));
    inner->addWidget(_refreshButton, 2, 1);
    inner->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);
    layout->addWidget(groupBox, 0, 0);
    _folderEntry = new QLineEdit(this);
    _folderEntry->setObjectName(QStringLiteral("folderEntry"));
    layout->addWidget(_folderEntry, 1, 0);
    // One frame holds both labels, and at most one of them is meant to be visible: showWarn hides
    // the info label, and the info branch in isComplete hides the warning label.
    _warnFrame = new QFrame(this);
    _warnFrame->setObjectName(QStringLiteral("warnFrame"));
    _warnFrame->setAutoFillBackground(true);
    _warnFrame->setFrameShape(QFrame::NoFrame);
    auto *frameLayout = new QHBoxLayout(_warnFrame);
    _infoLabel = new QLabel(_warnFrame);
    _infoLabel->setObjectName(QStringLiteral("infoLabel"));
    // It shows folder names as they are written: "Tom & \"Ann\"" is no markup.
    _infoLabel->setTextFormat(Qt::PlainText);
    _infoLabel->setWordWrap(true);
    _warnLabel = new QLabel(_warnFrame);
    _warnLabel->setObjectName(QStringLiteral("warnLabel"));
    _warnLabel->setTextFormat(Qt::RichText);
    _warnLabel->setWordWrap(true);
    _warnLabel->setAutoFillBackground(true);
    _warnLabel->setMargin(3);
    frameLayout->addWidget(_infoLabel);
    frameLayout->addWidget(_warnLabel);
    layout->addWidget(_warnFrame, 2, 0);

    _warnFrame->hide();
    _folderTreeWidget->sortItems(0, Qt::AscendingOrder);

    connect(_addFolderButton, &QAbstractButton::clicked, this, &FolderWizardRemotePath::slotAddRemoteFolder);
    connect(_refreshButton, &QAbstractButton::clicked, this, &FolderWizardRemotePath::slotRefreshFolders);
    connect(_folderTreeWidget, &QTreeWidget::itemExpanded, this, &FolderWizardRemotePath::slotItemExpanded);
    connect(_folderTreeWidget, &QTreeWidget::currentItemChanged, this,
        [this](QTreeWidgetItem *item) { slotCurrentItemChanged(item); });
    // textEdited fires for typing only. The setText calls in slotCurrentItemChanged and elsewhere
    // therefore don't come back here as if the user had typed.
    connect(_folderEntry, &QLineEdit::textEdited, this, &FolderWizardRemotePath::slotFolderEntryEdited);

    // Each edit that matches no known item restarts the timer, so the server is asked once typing
    // pauses and not for every letter.
    _lscolTimer.setInterval(typedPathDelayMsC);
    _lscolTimer.setSingleShot(true);
    connect(&_lscolTimer, &QTimer::timeout, this, &FolderWizardRemotePath::slotLsColFolderEntry);

    _folderTreeWidget->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _folderTreeWidget->header()->setStretchLastSection(false);

    changeStyle();
}

void FolderWizardRemotePath::initializePage()
{
    _warnFrame->hide();
    // The tree is loaded anew on each entry, so an earlier selection does not survive going back
    // and forth.
    slotRefreshFolders();
}

void FolderWizardRemotePath::cleanupPage()
{
    _warnFrame->hide();
}

void FolderWizardRemotePath::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        changeStyle();
        break;
    default:
        break;
    }
    FormatWarningsWizardPage::changeEvent(event);
}

void FolderWizardRemotePath::changeStyle()
{
    applyWarningPalette(_warnLabel);
}

// The message is taken as rich text, so callers escape whatever comes from the server or from
// folder names. An empty message hides the whole frame. It is const because isComplete calls it;
// only the widgets behind the pointers change.
void FolderWizardRemotePath::showWarn(const QString &message) const
{
    if (message.isEmpty()) {
        _warnFrame->hide();
        return;
    }
    _warnFrame->show();
    _warnLabel->setText(message);
    _warnLabel->show();
    _infoLabel->hide();
}

// The job reports later, through the event loop, so clearing the tree after starting it loses no
// results. The encryption marks go too, as the new listings gather them again.
void FolderWizardRemotePath::slotRefreshFolders()
{
    _encryptedPaths.clear();
    runLsColJob(QStringLiteral("/"));
    _folderTreeWidget->clear();
    _folderEntry->clear();
}

// Starts a listing of path whose results are merged into the tree. The job is returned already
// started, but its signals come only once control is back in the event loop, so a caller can still
// change the connections, as slotLsColFolderEntry does.
LsColJob *FolderWizardRemotePath::runLsColJob(const QString &path)
{
    auto *job = new LsColJob(_account, path);
    job->setProperties({QByteArrayLiteral("resourcetype"), QByteArray(bvNamespaceC) + ":is-encrypted"});
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(
        job, &LsColJob::directoryListingIterated, this, &FolderWizardRemotePath::slotGatherEncryptedPaths);
    job->start();
    return job;
}

void FolderWizardRemotePath::slotGatherEncryptedPaths(
    const QString &path, const QMap<QString, QString> &properties)
{
    if (properties.value(QStringLiteral("is-encrypted")) != QLatin1String("1"))
        return;
    const auto webdavFolder = _account->davUrl().path();
    if (!path.startsWith(webdavFolder))
        return;
    // Brings the path into the form that tree items store, without a trailing slash, so that it
    // can be compared with them. With a DAV path of "/dav/ann/", the listed "/dav/ann/Secret/" is
    // kept as "Secret".
    auto relative = path.mid(webdavFolder.size());
    while (relative.endsWith(QLatin1Char('/')))
        relative.chop(1);
    _encryptedPaths.append(relative);
}

// Merges a listing into the tree and never removes an item, so folders deleted on the server stay
// visible until slotRefreshFolders clears the tree. Only marks already gathered in _encryptedPaths
// hide anything here.
void FolderWizardRemotePath::slotUpdateDirectories(const QStringList &list)
{
    const auto webdavFolder = QUrl(_account->davUrl()).path(QUrl::FullyDecoded);

    auto *root = _folderTreeWidget->topLevelItem(0);
    if (!root) {
        root = new QTreeWidgetItem(_folderTreeWidget);
        root->setText(0, Theme::instance()->appNameGUI());
        root->setIcon(0, Theme::instance()->applicationIcon());
        root->setToolTip(0, tr("Choose this to sync the entire account"));
        // The root is the one item whose stored path is "/". All others hold a path relative to
        // the account without a leading slash, such as "Docs/Sub", and the methods reading
        // Qt::UserRole rely on that.
        root->setData(0, Qt::UserRole, QStringLiteral("/"));
    }

    // A copy, because sortFilenames sorts in place.
    auto sortedList = list;
    Utility::sortFilenames(sortedList);
    for (auto path : std::as_const(sortedList)) {
        if (!path.startsWith(webdavFolder))
            continue;
        path = path.mid(webdavFolder.size());
        // Below an encrypted folder nothing is shown; the folder itself is, and a sibling whose
        // name merely begins like it too.
        const bool belowEncrypted =
            std::any_of(_encryptedPaths.cbegin(), _encryptedPaths.cend(), [&](const QString &encrypted) {
                // With "Secret" encrypted, "Secret/" is 7 characters, not more than 6 + 1, and
                // stays; "Secret/a/" is longer and is skipped. "Secrets/" does not start with
                // "Secret/".
                return path.startsWith(encrypted + QLatin1Char('/')) && path.size() > encrypted.size() + 1;
            });
        if (belowEncrypted)
            continue;
        // "Docs/Sub/" splits into "Docs", "Sub" and an empty part, which is dropped. The account's
        // own root is an empty string by now, leaves no parts and is skipped.
        auto paths = path.split(QLatin1Char('/'));
        if (!paths.isEmpty() && paths.last().isEmpty())
            paths.removeLast();
        if (paths.isEmpty())
            continue;
        // With a ".." in it, an item's path would name a different folder from the one it is shown
        // under.
        if (hasDotComponent(paths)) {
            qCWarning(lcWizard) << "Ignoring a listed folder with a dot component:" << path;
            continue;
        }
        recursiveInsert(root, paths, path);
    }
    // Expanding emits itemExpanded, and slotItemExpanded then lists the root again. An item that
    // is already expanded emits nothing, which ends that chain.
    root->setExpanded(true);
}

// Handles one component per call and passes the rest on to the child. "Docs/Sub" first finds or
// creates "Docs" below the root, then "Docs/Sub" below that, so ancestors that were never listed
// are created on the way.
void FolderWizardRemotePath::recursiveInsert(
    QTreeWidgetItem *parent, QStringList pathTrail, const QString &path)
{
    if (pathTrail.isEmpty())
        return;

    // Below the root the name alone is the path; joining it to "/" would give "//Docs" and break
    // the relative form.
    const auto parentPath = parent->data(0, Qt::UserRole).toString();
    const auto folderName = pathTrail.first();
    const auto folderPath =
        parentPath == QLatin1String("/") ? folderName : parentPath + QLatin1Char('/') + folderName;

    QTreeWidgetItem *item = nullptr;
    // An existing child is reused, so a repeated listing makes no duplicates and keeps the
    // selection and the expanded items.
    for (int i = 0; i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0) == folderName) {
            item = parent->child(i);
            break;
        }
    }
    if (!item) {
        item = new QTreeWidgetItem(parent);
        item->setIcon(0, QFileIconProvider().icon(QFileIconProvider::Folder));
        item->setText(0, folderName);
        item->setData(0, Qt::UserRole, folderPath);
        item->setToolTip(0, literalText(folderPath));
        // The children are not known yet. The indicator lets the user expand the item, and that is
        // what fetches them.
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }

    pathTrail.removeFirst();
    recursiveInsert(item, pathTrail, path);
}

void FolderWizardRemotePath::slotHandleLsColNetworkError(QNetworkReply *reply)
{
    // A typed path that does not exist is no error worth a message.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 404) {
        _warnFrame->hide();
        return;
    }
    // sender() is the job when a signal led here, and it can read the error text from the reply's
    // body; otherwise the reply's own error string has to do.
    auto *job = qobject_cast<LsColJob *>(sender());
    const auto error = job ? job->errorStringParsingBody() : reply->errorString();
    // The label shows rich text: the server's own words are only text.
    showWarn(tr("Failed to list a folder. Error: %1").arg(Utility::escape(error)));
}

void FolderWizardRemotePath::slotItemExpanded(QTreeWidgetItem *item)
{
    // Lists on every expansion, not just the first, so folders added on the server meanwhile show
    // up.
    runLsColJob(item->data(0, Qt::UserRole).toString());
}

void FolderWizardRemotePath::slotCurrentItemChanged(QTreeWidgetItem *item)
{
    // The item is null when the selection is cleared, as slotFolderEntryEdited does for an unknown
    // path. The line edit is then left alone, or the text being typed would be overwritten.
    if (item) {
        const auto path = item->data(0, Qt::UserRole).toString();
        // No folder can be created inside an encrypted one. Comparing the exact path is enough,
        // since nothing below an encrypted folder is shown.
        _addFolderButton->setEnabled(!_encryptedPaths.contains(path));
        _folderEntry->setText(withLeadingSlash(path));
    }
    emit completeChanged();
}

// A path already in the tree is selected at once, and a pending request is dropped. For any other
// path the selection is cleared, which makes the page incomplete until slotTypedPathFound finds a
// match.
void FolderWizardRemotePath::slotFolderEntryEdited(const QString &text)
{
    if (selectByPath(text)) {
        _lscolTimer.stop();
        return;
    }
    _folderTreeWidget->setCurrentItem(nullptr);
    _lscolTimer.start();
}

// Walks the tree by exact, case-sensitive names: "/Docs/Sub/" looks for "Docs", then "Sub", while
// "/" and an empty text select the root. If a part is missing, the current selection is left as it
// was.
bool FolderWizardRemotePath::selectByPath(QString path)
{
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);

    // Null until the first listing has created the root; the method then returns false.
    auto *it = _folderTreeWidget->topLevelItem(0);
    if (!path.isEmpty()) {
        const auto pathTrail = path.split(QLatin1Char('/'));
        for (const auto &part : pathTrail) {
            if (!it)
                return false;
            QTreeWidgetItem *found = nullptr;
            for (int i = 0; i < it->childCount(); ++i) {
                if (it->child(i)->text(0) == part) {
                    found = it->child(i);
                    break;
                }
            }
            // A null here ends the search at the next part, or after the loop if this was the last
            // one.
            it = found;
        }
    }
    if (!it)
        return false;
    _folderTreeWidget->setCurrentItem(it);
    _folderTreeWidget->scrollToItem(it);
    return true;
}

void FolderWizardRemotePath::slotLsColFolderEntry()
{
    auto path = _folderEntry->text();
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);

    // The default connections can be replaced after the start because the job has reported nothing
    // yet. Results go to slotTypedPathFound instead, which also selects the folder.
    auto *job = runLsColJob(path);
    // Only the found sub-folders matter here; encryption marks come from the tree's listings.
    disconnect(job, nullptr, this, nullptr);
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotTypedPathFound);
}

void FolderWizardRemotePath::slotTypedPathFound(const QStringList &subpaths)
{
    // Inserts the missing ancestors as well, so a deep path can be selected although its parents
    // were never expanded.
    slotUpdateDirectories(subpaths);
    // Uses the text as it is now, not as it was when the request started. If the user has typed on
    // and nothing matches, no item is selected.
    selectByPath(_folderEntry->text());
}

void FolderWizardRemotePath::slotAddRemoteFolder()
{
    auto *current = _folderTreeWidget->currentItem();
    const auto parent = current ? current->data(0, Qt::UserRole).toString() : QStringLiteral("/");

    auto *dialog = new QInputDialog(this);
    dialog->setObjectName(QStringLiteral("createRemoteFolderDialog"));
    dialog->setWindowTitle(tr("Create Remote Folder"));
    dialog->setLabelText(tr("Enter the name of the new folder to be created below \"%1\":").arg(parent));
    // Returns at once; the slot is called with the text if the user accepts, and not at all on
    // cancel. The slot is looked up by its name at run time, so renaming it causes no compile
    // error here.
    dialog->open(this, SLOT(slotCreateRemoteFolder(QString)));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
}

void FolderWizardRemotePath::slotCreateRemoteFolder(const QString &folder)
{
    if (folder.isEmpty())
        return;

    // The selection is read again, as it may have changed while the dialog was open. For a new
    // folder "New", a selected "Docs" gives "Docs/New"; the root or no selection gives "/New".
    auto *current = _folderTreeWidget->currentItem();
    QString fullPath;
    if (current)
        fullPath = current->data(0, Qt::UserRole).toString();
    if (!fullPath.endsWith(QLatin1Char('/')) && !fullPath.isEmpty())
        fullPath += QLatin1Char('/');
    if (fullPath.isEmpty())
        fullPath = QStringLiteral("/");
    fullPath += folder;

    auto *job = new MkColJob(_account, fullPath, this);
    connect(
        job, &MkColJob::finishedWithoutError, this, &FolderWizardRemotePath::slotCreateRemoteFolderFinished);
    connect(
        job, &AbstractNetworkJob::networkError, this, &FolderWizardRemotePath::slotHandleMkdirNetworkError);
    job->start();
}

// The order matters: slotRefreshFolders empties the tree and the line edit, so the new path is set
// after it. The listing is then started directly, without the typing delay, and slotTypedPathFound
// selects the new folder once it is back in the tree.
void FolderWizardRemotePath::slotCreateRemoteFolderFinished()
{
    qCDebug(lcWizard) << "webdav mkdir request finished";
    showWarn(tr("Folder was successfully created on %1.").arg(Theme::instance()->appNameGUI()));
    slotRefreshFolders();
    if (auto *job = qobject_cast<MkColJob *>(sender()))
        _folderEntry->setText(job->path());
    slotLsColFolderEntry();
}

void FolderWizardRemotePath::slotHandleMkdirNetworkError(QNetworkReply *reply)
{
    qCWarning(lcWizard) << "webdav mkdir request failed:" << reply->error();
    // Only credentials that this reply has shown to be invalid give the authentication message.
    // Every other failure, and an account without credentials, gets the general one.
    if (_account->credentials() && !_account->credentials()->stillValid(reply)) {
        showWarn(tr("Authentication failed accessing %1").arg(Theme::instance()->appNameGUI()));
    } else {
        showWarn(tr("Failed to create the folder on %1. Please check manually.")
                     .arg(Theme::instance()->appNameGUI()));
    }
}

// Needs a selected item and has side effects: it stores the choice in the wizard's "targetPath"
// property, which FolderWizardSelectiveSync reads, and shows how the choice overlaps with folders
// already synced. Those messages only inform; the result stays true.
bool FolderWizardRemotePath::isComplete() const
{
    auto *current = _folderTreeWidget->currentItem();
    if (!current)
        return false;

    const auto dir = withLeadingSlash(current->data(0, Qt::UserRole).toString());
    wizard()->setProperty("targetPath", dir);

    // Whole path components are compared: "/Do" neither holds "/Docs/Sub" nor lies in "/Docs".
    const auto chosenAsFolder = Utility::trailingSlashPath(QDir::cleanPath(dir));
    // For a chosen "/Docs", a synced "/Docs/" is the same folder and a synced "/Docs/Sub/" lies
    // inside it; for a chosen "/Docs/Sub", a synced "/Docs/" contains it. Equality is tested
    // first, and the first folder that matches ends the loop.
    const auto &folders = FolderMan::instance()->map();
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        auto *folder = it.value();
        // The same remote path in another account is a different folder, so only folders of this
        // account count.
        if (!folder->accountState() || folder->accountState()->account() != _account)
            continue;
        // Hides the tree item of the same name: inside the loop, current is the synced folder's
        // remote path with its trailing slash.
        const auto current = folder->remotePathTrailingSlash();
        const auto local = folder->cleanPath();
        if (QDir::cleanPath(dir) == QDir::cleanPath(current)) {
            showWarn(tr("Please choose a different location. %1 is already being synced to %2.")
                         .arg(Utility::escape(current), Utility::escape(local)));
            break;
        }
        if (dir.startsWith(current)) {
            // Not escaped, unlike the texts for showWarn, because the info label shows plain text.
            _infoLabel->setText(tr("You are already syncing the subfolder %1 at %2.").arg(dir, local));
            _warnFrame->show();
            _infoLabel->show();
            _warnLabel->hide();
            break;
        }
        if (current.startsWith(chosenAsFolder)) {
            showWarn(tr("Please choose a different location. %1 is already being synced to %2.")
                         .arg(Utility::escape(current), Utility::escape(local)));
            break;
        }
    }
    return true;
}

// ---- selective sync ----

FolderWizardSelectiveSync::FolderWizardSelectiveSync(const AccountPtr &account)
    : _selectiveSync(nullptr)
{
    setObjectName(QStringLiteral("FolderWizardSelectiveSync"));
    auto *layout = new QVBoxLayout(this);
    _selectiveSync = new SelectiveSyncWidget(account, this);
    layout->addWidget(_selectiveSync);

    const auto *theme = Theme::instance();
    const auto bestMode = bestAvailableVfsMode();
    // Without these conditions the page has no check box, so initializePage and validatePage test
    // the pointer first.
    if (!theme->disableVirtualFilesSyncFolder() && theme->showVirtualFilesOption() && bestMode != Vfs::Off) {
        _virtualFilesCheckBox = new QCheckBox(virtualFilesText(), this);
        _virtualFilesCheckBox->setObjectName(QStringLiteral("virtualFilesCheckBox"));
        // clicked comes from the user only, so the question about the experimental feature is not
        // asked when code sets the box. stateChanged comes from both, which keeps the folder
        // selection enabled exactly while the box is unticked.
        connect(_virtualFilesCheckBox, &QCheckBox::clicked, this,
            &FolderWizardSelectiveSync::virtualFilesCheckboxClicked);
        connect(_virtualFilesCheckBox, &QCheckBox::stateChanged, this,
            [this](int state) { _selectiveSync->setEnabled(state == Qt::Unchecked); });
        // Set after the connections so that an initially ticked box also disables the folder
        // selection.
        _virtualFilesCheckBox->setChecked(bestMode == Vfs::WindowsCfApi);
        layout->addWidget(_virtualFilesCheckBox);
    }
}

QString FolderWizardSelectiveSync::virtualFilesText()
{
    const auto suffix = bestAvailableVfsMode() == Vfs::WindowsCfApi ? QString() : tr("(experimental)");
    return tr("Use virtual files instead of downloading content immediately %1").arg(suffix);
}

void FolderWizardSelectiveSync::initializePage()
{
    // Without a remote page the property was never set and the path is empty, which stands for the
    // whole account.
    auto targetPath = wizard()->property("targetPath").toString();
    if (targetPath.startsWith(QLatin1Char('/')))
        targetPath.remove(0, 1);
    // "Docs/Sub" gives "Sub". An empty path has no last component, so the application's name is
    // used.
    auto alias = QFileInfo(targetPath).fileName();
    if (alias.isEmpty())
        alias = Theme::instance()->appName();
    QStringList initialBlacklist;
    if (Theme::instance()->wizardSelectiveSyncDefaultNothing())
        initialBlacklist = QStringList(QStringLiteral("/"));
    _selectiveSync->setFolderInfo(targetPath, alias, initialBlacklist);

    if (_virtualFilesCheckBox) {
        // Each entry to the page puts the box back to its default, so a choice made before going
        // back is not kept.
        _virtualFilesCheckBox->setChecked(bestAvailableVfsMode() == Vfs::WindowsCfApi);
        _virtualFilesCheckBox->setEnabled(true);
        _virtualFilesCheckBox->setText(virtualFilesText());
        if (Theme::instance()->enforceVirtualFilesSyncFolder()) {
            // Comes after the reset above, which would otherwise enable the box again.
            _virtualFilesCheckBox->setChecked(true);
            _virtualFilesCheckBox->setDisabled(true);
        }
    }
    QWizardPage::initializePage();
}

// Hands the choices over as the wizard properties "selectiveSyncBlackList" and "useVirtualFiles".
// Both are set on each successful way out, so no value from an earlier attempt remains.
bool FolderWizardSelectiveSync::validatePage()
{
    if (_virtualFilesCheckBox && _virtualFilesCheckBox->isChecked()) {
        // Virtual files in whatever mode this platform has best; it must work where the folder is.
        const auto mode = bestAvailableVfsMode();
        // Can be checked only now, because the answer depends on the local folder chosen on the
        // first page.
        const auto availability =
            Vfs::checkAvailability(wizard()->field(QStringLiteral("sourceFolder")).toString(), mode);
        if (!availability) {
            auto *msg = new QMessageBox(QMessageBox::Warning,
                tr("Virtual files are not supported at the selected location"), availability.error(),
                QMessageBox::Ok, this);
            msg->setAttribute(Qt::WA_DeleteOnClose);
            // Does not block: the page has already refused to go on when the user reads the
            // message, and the box deletes itself when closed.
            msg->open();
            return false;
        }
        // An invalid QVariant rather than an empty list: with virtual files no selection of
        // folders applies.
        wizard()->setProperty("selectiveSyncBlackList", QVariant());
        wizard()->setProperty("useVirtualFiles", true);
        return true;
    }
    wizard()->setProperty("selectiveSyncBlackList", _selectiveSync->createBlackList());
    wizard()->setProperty("useVirtualFiles", false);
    return true;
}

// QWizard calls this when the user goes back. The alias is derived as in initializePage, with the
// same fallback for the account's root.
void FolderWizardSelectiveSync::cleanupPage()
{
    const auto targetPath = wizard()->property("targetPath").toString();
    auto stripped = targetPath;
    if (stripped.startsWith(QLatin1Char('/')))
        stripped.remove(0, 1);
    auto alias = QFileInfo(stripped).fileName();
    if (alias.isEmpty())
        alias = Theme::instance()->appName();
    _selectiveSync->setFolderInfo(targetPath, alias);
    QWizardPage::cleanupPage();
}

void FolderWizardSelectiveSync::virtualFilesCheckboxClicked()
{
    if (!_virtualFilesCheckBox->isChecked())
        return;
    // The answer comes through the callback and the box stays ticked until then. Unticking it from
    // code emits stateChanged, which enables the folder selection again, but not clicked, so the
    // question is not repeated.
    HalvaneWizard::askExperimentalVirtualFilesFeature(this, [this](bool enable) {
        if (!enable)
            _virtualFilesCheckBox->setChecked(false);
    });
}

// ---- the wizard ----

FolderWizard::FolderWizard(AccountPtr account, QWidget *parent)
    : QWizard(parent)
    , _folderWizardSourcePage(new FolderWizardLocalPath(account))
    , _folderWizardSelectiveSyncPage(new FolderWizardSelectiveSync(account))
{
    setObjectName(QStringLiteral("FolderWizard"));
    setWizardStyle(QWizard::ModernStyle);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The pages are created without a parent; setPage hands them to the wizard, which then owns
    // them.
    setPage(Page_Source, _folderWizardSourcePage);
    _folderWizardSourcePage->installEventFilter(this);
    // With a single sync folder there is no choice of remote folder. The page is left out and
    // "targetPath" stays unset.
    if (!Theme::instance()->singleSyncFolder()) {
        _folderWizardTargetPage = new FolderWizardRemotePath(account);
        setPage(Page_Target, _folderWizardTargetPage);
        _folderWizardTargetPage->installEventFilter(this);
    }
    setPage(Page_SelectiveSync, _folderWizardSelectiveSyncPage);

    setWindowTitle(tr("Add Folder Sync Connection"));
    // Replaces the whole set of options, including the style's defaults, instead of adding one.
    setOptions(QWizard::CancelButtonOnLeft);
    setButtonText(QWizard::FinishButton, tr("Add Sync Connection"));

    // Cancelling the folder dialog that opens by itself closes the wizard rather than leaving an
    // empty first page.
    connect(_folderWizardSourcePage, &FolderWizardLocalPath::initialFolderSelectionCanceled, this,
        &QWizard::reject);
}

FolderWizard::~FolderWizard() = default;

bool FolderWizard::eventFilter(QObject *watched, QEvent *event)
{
    // Setting the title format to its present value makes QWizard lay itself out again. It is
    // deferred because the page has not handled this request yet; the event itself is passed on as
    // usual.
    if (event->type() == QEvent::LayoutRequest) {
        // The title's height follows the page's new layout.
        QTimer::singleShot(0, this, [this] { setTitleFormat(titleFormat()); });
    }
    return QWizard::eventFilter(watched, event);
}

void FolderWizard::resizeEvent(QResizeEvent *event)
{
    QWizard::resizeEvent(event);
    // There is no current page before the wizard has started.
    if (auto *page = currentPage()) {
        const int height = page->heightForWidth(page->width());
        // Wrapped text needs more height as the page gets narrower: a page 174 high that needs 200
        // at its width gets a minimum height of 200. heightForWidth gives -1 if the height doesn't
        // depend on the width, and nothing happens then.
        if (height > page->height()) {
            page->setMinimumSize(page->minimumSizeHint().width(), height);
            setTitleFormat(titleFormat());
        }
    }
}

} // namespace HVC
