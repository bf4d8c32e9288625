// The account page's end-to-end encryption message and its actions: set-up, mnemonic, forgetting,
// certificate migration, encrypting an empty sub-folder, and releasing encrypted folders.
#include "accountsettings.h"
#include "plaintextmessagebox.h"

#include "accountsettingsform.h"
#include "accountstate.h"
#include "clientsideencryption.h"
#include "encryptfolderjob.h"
#include "folder.h"
#include "folderman.h"
#include "theme.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace HVC {

// Declares the category only; exactly one source file of the program may define it.
Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

namespace {

    // Dynamic property that tags each message action. Adding and removing look actions up by it,
    // and updateEncryptionMessageActions() turns its value into the button's object name, so an id
    // has to stay unique within the message.
    const char actionIdProperty[] = "id";
    const char setupEncryptionId[] = "setup_encryption";
    const char forgetEncryptionId[] = "forget_encryption";
    const char displayMnemonicId[] = "display_mnemonic";
    const char migrateCertificateId[] = "migrate_certificate";

    QString anotherDeviceText()
    {
        return AccountSettings::tr(
            "End-to-end encryption has been initialized on this account with another device.<br>Enter the unique "
            "mnemonic to have the encrypted folders synchronize on this device as well.");
    }

    // Returns as soon as the box is open, long before the user answers. The callback therefore has
    // to own copies of whatever it uses and must cope with a state that changed in between. It
    // does not run when the user declines or closes the box.
    void showEncryptionQuestion(
        const QString &text, const QString &informativeText, const std::function<void()> &callback)
    {
        auto *box = new QMessageBox;
        PlainTextMessageBox::place(box);
        box->setObjectName(QStringLiteral("encryptFolderQuestion"));
        // The box has no parent, so this attribute is what frees it.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setIcon(QMessageBox::Warning);
        box->setText(text);
        box->setInformativeText(informativeText);
        box->addButton(AccountSettings::tr("Do not encrypt folder"), QMessageBox::RejectRole);
        auto *encrypt = box->addButton(AccountSettings::tr("Encrypt folder"), QMessageBox::AcceptRole);
        // Buttons added with a role give no standard result code, so the clicked button is
        // compared instead. With the box as context, the connection ends together with the box.
        QObject::connect(box, &QMessageBox::finished, box, [box, encrypt, callback] {
            if (box->clickedButton() == encrypt)
                callback();
        });
        box->open();
    }

    // An action of the message exists once per id and is handed back when added again: its
    // handler is connected only the first time.
    void connectOnce(QAction *action, QObject *context, const std::function<void()> &handler)
    {
        // Qt::UniqueConnection works for member function pointers but not for lambdas, so a flag
        // on the action itself records the connection. A freshly created action has no flag and
        // gets its handler, even if an earlier action carried the same id.
        if (action->property("hv_connected").toBool())
            return;
        action->setProperty("hv_connected", true);
        QObject::connect(action, &QAction::triggered, context, handler);
    }

    // True when the directory holds anything a user would see.
    // Files, directories and links (broken ones too) count, hidden entries do not; the name
    // decides, as the listing with system entries returns hidden ones along with them.
    bool hasVisibleEntries(const QString &path)
    {
        // A directory that does not exist gives an empty listing, so the answer is false, as for
        // an empty one. With ".cache" and "a.txt" inside the answer is true, with ".cache" alone
        // it is false.
        const QDir dir(path);
        const auto names =
            dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        return std::any_of(names.cbegin(), names.cend(),
            [](const QString &name) { return !name.startsWith(QLatin1Char('.')); });
    }

} // namespace

void showEnableE2eeWarningDialog(const std::function<void()> &callback)
{
    showEncryptionQuestion(AccountSettings::tr("End-to-end Encryption"),
        AccountSettings::tr(
            "This will encrypt your folder and all files within it. These files will no longer be "
            "accessible without your encryption mnemonic key. \n<b>This process is not reversible. "
            "Are you sure you want to proceed?</b>"),
        callback);
}

// Asks the same kind of question with another text. slotMarkSubfolderEncrypted() picks this
// variant when the sync folder runs in the WindowsCfApi mode.
void showEnableE2eeWithVirtualFilesWarningDialog(const std::function<void()> &callback)
{
    showEncryptionQuestion(AccountSettings::tr("End-to-end Encryption with Virtual Files"),
        AccountSettings::tr(
            "You seem to have the Virtual Files feature enabled on this folder. At the moment, it is "
            "not possible to implicitly download virtual files that are end-to-end encrypted. To get "
            "the best experience with virtual files and end-to-end encryption, make sure the "
            "encrypted folder is marked with \"Make always available locally\"."),
        callback);
}

// Start-up path: tries to initialize with what is already there and without generating keys. The
// message ends up either in its ready state at once, or in its set-up state until the user starts
// slotE2eEncryptionGenerateKeys().
void AccountSettings::setupE2eEncryption()
{
    auto *e2e = _accountState->account()->e2e();
    // Connected before anything is started, so that a signal sent from within initialize() is not
    // missed. The slot stays connected until a signal finds the encryption initialized, then it
    // disconnects itself.
    connect(e2e, &ClientSideEncryption::initializationFinished, this,
        &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync);
    if (e2e->isInitialized()) {
        slotE2eEncryptionMnemonicReady();
        return;
    }
    setupE2eEncryptionMessage();
    // This connection is permanent, so the lambda also runs for later initializations. Qt calls
    // slots in the order of connection: when a user-started set-up succeeds,
    // slotE2eEncryptionInitializationFinished() runs after this one and its label text is the one
    // that remains.
    connect(e2e, &ClientSideEncryption::initializationFinished, this, [this] {
        if (!_accountState->account()->e2e()->getPublicKey().isNull())
            _ui->encryptionMessageLabel->setText(anotherDeviceText());
    });
    // Has to precede initialize(). The permission is given in slotE2eEncryptionGenerateKeys(),
    // that is, only once the user has asked for the set-up.
    _accountState->account()->setE2eEncryptionKeysGenerationAllowed(false);
    e2e->initialize(this);
}

// Puts the message into its "not set up" state and leaves it hidden. Callers that want it seen
// follow up with checkClientSideEncryptionState(), as forgetE2eEncryption() does.
void AccountSettings::setupE2eEncryptionMessage()
{
    _ui->encryptionMessageLabel->setText(
        tr("This account supports end-to-end encryption, but it needs to be set up first."));
    setEncryptionMessageIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/info.svg")));
    _ui->encryptionMessage->hide();
    auto *action = addActionToEncryptionMessage(tr("Set up encryption"), QLatin1String(setupEncryptionId));
    // The action may be one that already existed, and this method can run again. Without the
    // unique connection one click would then start the key generation several times.
    connect(action, &QAction::triggered, this, &AccountSettings::slotE2eEncryptionGenerateKeys,
        Qt::UniqueConnection);
}

// Shows the message if the account's capabilities include end-to-end encryption. It does not hide
// a message that is already visible, so hiding is left to setupE2eEncryptionMessage().
void AccountSettings::checkClientSideEncryptionState()
{
    const auto account = _accountState->account();
    const bool available = account->capabilities().clientSideEncryptionAvailable();
    qCInfo(lcAccountSettings) << "Account" << account->displayName() << "Client Side Encryption"
                              << (available ? "true" : "false");
    if (available)
        _ui->encryptionMessage->show();
}

void AccountSettings::setEncryptionMessageIcon(const QIcon &icon)
{
    // A null icon also hides the label, so that no empty icon space stays in the message.
    if (icon.isNull()) {
        _ui->encryptionMessageIcon->clear();
        _ui->encryptionMessageIcon->hide();
        return;
    }
    const int side = style()->pixelMetric(QStyle::PM_SmallIconSize);
    _ui->encryptionMessageIcon->setPixmap(icon.pixmap(QSize(side, side), QIcon::Normal, QIcon::Off));
    _ui->encryptionMessageIcon->show();
}

// Returns the action that already carries the id, in which case the new title is ignored.
// Otherwise it creates one, owned by the page, and rebuilds the buttons. Since callers may get an
// existing action, they must connect to it in a way that cannot double up: connectOnce() for
// lambdas, Qt::UniqueConnection for slots.
QAction *AccountSettings::addActionToEncryptionMessage(const QString &title, const QString &id)
{
    const auto actions = _ui->encryptionMessage->actions();
    for (auto *action : actions) {
        if (action->property(actionIdProperty) == id)
            return action;
    }
    // The message widget only refers to its actions, it does not own them. Taking an action out of
    // the widget therefore does not delete it.
    auto *action = new QAction(title, this);
    if (!id.isEmpty())
        action->setProperty(actionIdProperty, id);
    _ui->encryptionMessage->addAction(action);
    // Must come after addAction(), because the rebuild reads the widget's list of actions.
    updateEncryptionMessageActions();
    return action;
}

// Removes the first action with this id, which suffices because addActionToEncryptionMessage()
// does not add a second one. An unknown id changes nothing.
void AccountSettings::removeActionFromEncryptionMessage(const QString &actionId)
{
    const auto actions = _ui->encryptionMessage->actions();
    for (auto *action : actions) {
        if (action->property(actionIdProperty).toString() == actionId) {
            _ui->encryptionMessage->removeAction(action);
            // Deferred deletion, as the call may have been set off by this very action while it is
            // still emitting its signal.
            action->deleteLater();
            updateEncryptionMessageActions();
            return;
        }
    }
}

// Throws away the buttons and builds one per action, in the order of the actions. Every change to
// the widget's action list has to be followed by this call, since nothing here watches the list
// itself.
void AccountSettings::updateEncryptionMessageActions()
{
    auto *layout = _ui->encryptionMessageButtonsLayout;
    for (auto *button : std::as_const(_encryptionMessageButtons)) {
        layout->removeWidget(button);
        // A click on one of these buttons can lead here through its action, for instance when the
        // encryption is forgotten. The button then has to survive until control is back in the
        // event loop.
        button->deleteLater();
    }
    _encryptionMessageButtons.clear();

    // Searched only after the old buttons have left the layout, otherwise the index would be
    // counted with them and be too high. The new buttons go in front of the first spacer.
    int position = -1;
    for (int i = 0; i < layout->count(); ++i) {
        if (layout->itemAt(i)->spacerItem()) {
            position = i;
            break;
        }
    }
    // Without a spacer a stretch is appended and becomes the insertion point: with two other items
    // it gets index 2, the count is 3, and position is 3 - 1 = 2.
    if (position < 0) {
        layout->addStretch();
        position = layout->count() - 1;
    }
    const auto actions = _ui->encryptionMessage->actions();
    for (auto *action : actions) {
        auto *button = new QPushButton(action->icon(), action->text(), _ui->encryptionMessage);
        button->setObjectName(action->property(actionIdProperty).toString());
        button->setEnabled(action->isEnabled());
        button->setVisible(action->isVisible());
        // The button only forwards the click. Handlers hang on the action, so they outlast any
        // number of rebuilds.
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        // The button is the context object, so the connection vanishes with it and a later change
        // of the action does not reach a button that a rebuild has deleted.
        connect(action, &QAction::changed, button, [action, button] {
            button->setText(action->text());
            button->setIcon(action->icon());
            button->setEnabled(action->isEnabled());
            button->setVisible(action->isVisible());
        });
        // Each insertion pushes the spacer one place on, and the increment keeps the order: with
        // the spacer at 0, two buttons land at 0 and 1 and the spacer ends at 2.
        layout->insertWidget(position++, button);
        _encryptionMessageButtons.insert(action, button);
    }
}

// Puts the message into its ready state. It may run repeatedly, because existing actions are
// reused and their handlers are connected once. Its callers check isInitialized() beforehand.
void AccountSettings::slotE2eEncryptionMnemonicReady()
{
    const auto account = _accountState->account();
    connectOnce(
        addActionToEncryptionMessage(tr("Forget encryption setup"), QLatin1String(forgetEncryptionId)), this,
        [this] { forgetEncryptionOnDeviceForAccount(_accountState->account()); });
    if (account->e2e()->userCertificateNeedsMigration())
        slotE2eEncryptionCertificateNeedMigration();
    // Without a mnemonic there is nothing to display, so the action is left out. The handler
    // fetches the mnemonic when it is clicked instead of capturing it, so no copy is kept in the
    // connection.
    if (!account->e2e()->getMnemonic().isEmpty()) {
        connectOnce(addActionToEncryptionMessage(tr("Display mnemonic"), QLatin1String(displayMnemonicId)),
            this, [this] { displayMnemonic(_accountState->account()->e2e()->getMnemonic()); });
    }
    _ui->encryptionMessageLabel->setText(
        tr("Encryption is set-up. Remember to <b>Encrypt</b> a folder to end-to-end "
           "encrypt any new files added to it."));
    setEncryptionMessageIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/lock.svg")));
    _ui->encryptionMessage->show();
}

void AccountSettings::slotE2eEncryptionCertificateNeedMigration()
{
    auto *migrate = addActionToEncryptionMessage(
        tr("Migrate certificate to a new one"), QLatin1String(migrateCertificateId));
    connectOnce(migrate, this, [this] { migrateCertificateForAccount(_accountState->account()); });
}

// The path on which the user takes part: here keys may be generated and the mnemonic may be asked
// for. It serves the set-up button, the offer in canEncryptOrDecrypt() and the step after a
// certificate migration.
void AccountSettings::slotE2eEncryptionGenerateKeys()
{
    const auto account = _accountState->account();
    // Connected before initialize() so the result is not missed, and uniquely so that a second
    // click before the end does not handle the result twice.
    connect(account->e2e(), &ClientSideEncryption::initializationFinished, this,
        &AccountSettings::slotE2eEncryptionInitializationFinished, Qt::UniqueConnection);
    // Both settings have to be in place before initialize() is called, as they tell it apart from
    // the start-up attempt in setupE2eEncryption().
    account->setE2eEncryptionKeysGenerationAllowed(true);
    account->setAskUserForMnemonic(true);
    account->e2e()->initialize(this);
}

// Ends one run of slotE2eEncryptionGenerateKeys(). On failure the actions are left as they were,
// so a set-up button that was there can be used for another try.
void AccountSettings::slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated)
{
    const auto account = _accountState->account();
    // The slot serves a single run. If it stayed connected, an initialization started elsewhere
    // would also open the mnemonic dialog and request a sync.
    disconnect(account->e2e(), &ClientSideEncryption::initializationFinished, this,
        &AccountSettings::slotE2eEncryptionInitializationFinished);
    if (account->e2e()->isInitialized()) {
        removeActionFromEncryptionMessage(QLatin1String(setupEncryptionId));
        slotE2eEncryptionMnemonicReady();
        // Only a newly generated mnemonic is shown unasked. The dialog blocks, so the folders are
        // asked to sync only after the user has closed it.
        if (isNewMnemonicGenerated)
            displayMnemonic(account->e2e()->getMnemonic());
        emit account->wantsFoldersSynced();
    }
    // Reached after success and failure alike, so that a later initialization not started by the
    // user does not prompt for the mnemonic.
    account->setAskUserForMnemonic(false);
}

// Shows the mnemonic in a read-only field and returns only when the dialog is closed. The dialog
// lives on the stack, its child widgets are deleted with it.
void AccountSettings::displayMnemonic(const QString &mnemonic)
{
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("Dialog"));
    dialog.resize(588, 131);
    dialog.setWindowModality(Qt::NonModal);
    dialog.setSizeGripEnabled(false);
    dialog.setWindowTitle(tr("End-to-end encryption mnemonic"));
    auto *grid = new QGridLayout(&dialog);
    grid->setObjectName(QStringLiteral("gridLayout"));
    auto *layout = new QVBoxLayout;
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(7);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    auto *label = new QLabel(&dialog);
    label->setObjectName(QStringLiteral("label"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setText(
        tr("To protect your Cryptographic Identity, we encrypt it with a mnemonic of 12 dictionary "
           "words. Please note it down and keep it safe. You will need it to set-up the "
           "synchronization of encrypted folders on your other devices."));
    layout->addWidget(label);
    layout->addItem(new QSpacerItem(20, 20));
    auto *lineEdit = new QLineEdit(&dialog);
    lineEdit->setObjectName(QStringLiteral("lineEdit"));
    QFont monospace(QStringLiteral("Monospace"));
    // Where no font of that name is installed, the style hint makes Qt look for a typewriter-like
    // one.
    monospace.setStyleHint(QFont::TypeWriter, QFont::PreferDefault);
    lineEdit->setFont(monospace);
    lineEdit->setText(mnemonic);
    lineEdit->setReadOnly(true);
    // Text and background are both fixed, so the words stay readable under a dark theme too.
    lineEdit->setStyleSheet(
        QStringLiteral("QLineEdit{ color: black; background: lightgrey; border-style: inset;}"));
    // Selected from the start, so the words can be copied without marking them first.
    lineEdit->selectAll();
    lineEdit->setAlignment(Qt::AlignCenter);
    lineEdit->setFixedWidth(QFontMetrics(QFont()).horizontalAdvance(mnemonic));
    layout->addWidget(lineEdit);
    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, &dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    connect(buttonBox, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttonBox);
    grid->addLayout(layout, 0, 0);
    // Done last, when all the contents are in the layout; the size hint replaces the size given at
    // the top.
    dialog.resize(dialog.sizeHint());
    dialog.exec();
}

// Asks first and then only starts the forgetting. The message and the local files are dealt with
// in forgetE2eEncryption(), once sensitiveDataForgotten arrives.
void AccountSettings::forgetEncryptionOnDeviceForAccount(const AccountPtr &account) const
{
    QMessageBox box(QMessageBox::Question, tr("Forget the end-to-end encryption on this device"),
        tr("Do you want to forget the end-to-end encryption settings for %1 on this device?")
            .arg(account->davUser()),
        QMessageBox::Ok | QMessageBox::Cancel);
    PlainTextMessageBox::place(&box);
    box.setObjectName(QStringLiteral("forgetEncryptionBox"));
    // The user id comes from the server.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(
        tr("Forgetting end-to-end encryption will remove the sensitive data and all the encrypted "
           "files from this device.<br>However, the encrypted files will remain on the server and "
           "all your other devices, if configured."));
    box.setDefaultButton(QMessageBox::Ok);
    box.adjustSize();
    if (box.exec() != QMessageBox::Ok)
        return;
    // Connected before the call, in case the signal is sent from within it. The connection stays
    // in place afterwards, hence the unique flag for the next time.
    connect(account->e2e(), &ClientSideEncryption::sensitiveDataForgotten, this,
        &AccountSettings::forgetE2eEncryption, Qt::UniqueConnection);
    account->e2e()->forgetSensitiveData();
}

// Brings the message back to its set-up state and then has the encrypted files of the account
// removed.
void AccountSettings::forgetE2eEncryption()
{
    const auto actions = _ui->encryptionMessage->actions();
    // The loop walks a copy of the list, so removing entries from the widget does not disturb it.
    for (auto *action : actions)
        _ui->encryptionMessage->removeAction(action);
    updateEncryptionMessageActions();
    _ui->encryptionMessageLabel->setText({});
    setEncryptionMessageIcon({});
    // The order matters: this call hides the message, and the next one shows it again if the
    // account offers encryption.
    setupE2eEncryptionMessage();
    checkClientSideEncryptionState();
    const auto account = _accountState->account();
    // The files go only if the encryption really is no longer initialized, so a set-up that is
    // active at this moment keeps them.
    if (!account->e2e()->isInitialized())
        FolderMan::instance()->removeE2eFiles(account);
}

// Clears all actions, migrates, and then runs the user-started initialization. When that succeeds,
// slotE2eEncryptionMnemonicReady() adds the actions anew, and the migration action returns only if
// the certificate still needs it.
void AccountSettings::migrateCertificateForAccount(const AccountPtr &account)
{
    const auto actions = _ui->encryptionMessage->actions();
    for (auto *action : actions)
        _ui->encryptionMessage->removeAction(action);
    updateEncryptionMessageActions();
    account->e2e()->migrateCertificate();
    slotE2eEncryptionGenerateKeys();
}

// Checks in turn that the folder has a file id, that encryption is set up and that the folder is
// empty, and tells the user about the first check that fails. Both info and info->_folder must be
// non-null; the caller tests that.
bool AccountSettings::canEncryptOrDecrypt(const FolderStatusModel::SubFolderInfo *info)
{
    // Returns false in every case, so that a check can explain itself and leave in one statement.
    const auto refuse = [](const QString &text) {
        QMessageBox box(QMessageBox::Warning, QString(), text, QMessageBox::Ok);
        PlainTextMessageBox::place(&box);
        box.setObjectName(QStringLiteral("encryptRefusalBox"));
        box.exec();
        return false;
    };
    // No file id means the folder has no known counterpart on the server, and the encryption job
    // needs that id. The sync status only selects which explanation is given.
    if (info->_fileId.isEmpty()) {
        switch (info->_folder->syncResult().status()) {
        case SyncResult::Error:
            return refuse(
                tr("The folder has a sync error. Encryption of this folder will be possible once it has "
                   "synced successfully"));
        case SyncResult::Problem:
            return refuse(
                tr("The folder has a minor sync problem. Encryption of this folder will be possible once it "
                   "has synced successfully"));
        default:
            return refuse(tr("Please wait for the folder to sync before trying to encrypt it."));
        }
    }
    const auto *e2e = _accountState->account()->e2e();
    if (!e2e || !e2e->isInitialized()) {
        QMessageBox box(QMessageBox::Warning, QString(),
            tr("You cannot encrypt this folder because the end-to-end encryption is not set-up yet on this "
               "device.\nWould you like to do this now?"),
            QMessageBox::Ok | QMessageBox::Cancel);
        PlainTextMessageBox::place(&box);
        box.setObjectName(QStringLiteral("encryptRefusalBox"));
        box.setDefaultButton(QMessageBox::Ok);
        if (box.exec() == QMessageBox::Ok)
            slotE2eEncryptionGenerateKeys();
        // False even if the user agrees to the set-up, since that finishes later through a signal.
        // The folder has to be chosen for encryption again afterwards.
        return false;
    }
    const QString localPath = containedLocalPath(info->_folder, info->_path);
    // The empty path has to be tested first: it means containedLocalPath() refused the folder, and
    // QDir would take an empty path for the current directory.
    if (localPath.isEmpty() || hasVisibleEntries(localPath)) {
        return refuse(
            tr("You cannot encrypt a folder with contents, please remove the files.\nWait for the new sync, "
               "then encrypt it."));
    }
    return true;
}

// Checks the folder, asks for confirmation and starts the job from the callback. The result
// arrives in slotEncryptFolderFinished().
void AccountSettings::slotMarkSubfolderEncrypted(FolderStatusModel::SubFolderInfo *folderInfo)
{
    if (!folderInfo || !folderInfo->_folder || !canEncryptOrDecrypt(folderInfo))
        return;
    // Copied because the question is answered later, when the model may have rebuilt its rows and
    // folderInfo may no longer be valid.
    const QString alias = folderInfo->_folder->alias();
    const QString path = folderInfo->_path;
    const QByteArray fileId = folderInfo->_fileId;
    const bool cfApi =
        folderInfo->_folder->virtualFilesEnabled() && folderInfo->_folder->vfs().mode() == Vfs::WindowsCfApi;

    // Looks the folder up again by alias instead of capturing the pointer, since it can be removed
    // while the question is open.
    const auto encrypt = [this, alias, path, fileId] {
        Folder *folder = FolderMan::instance()->folder(alias);
        if (!folder) {
            qCWarning(lcAccountSettings)
                << "Could not encrypt folder because folder" << alias << "does not exist anymore";
            PlainTextMessageBox::warning(this, tr("Encryption failed"),
                tr("Could not encrypt folder because the folder does not exist anymore"), QMessageBox::Ok);
            return;
        }
        QString plainPath = path;
        // The model's path ends with a slash and the job takes it without: "Photos/" becomes
        // "Photos". The last character is cut unchecked, so a path without the slash would lose a
        // letter.
        plainPath.chop(1);
        auto *job = new EncryptFolderJob(_accountState->account(), &folder->journalDb(), plainPath, plainPath,
            folder->remotePath(), fileId);
        job->setParent(this);
        // The job carries its folder and the unshortened path along, as the finished signal brings
        // only a status. The slot reads both back from its sender.
        job->setProperty("folder", QVariant::fromValue(folder));
        job->setProperty("path", path);
        connect(job, &EncryptFolderJob::finished, this, &AccountSettings::slotEncryptFolderFinished);
        job->start();
    };
    if (cfApi)
        showEnableE2eeWithVirtualFilesWarningDialog(encrypt);
    else
        showEnableE2eeWarningDialog(encrypt);
}

// Relies on sender(), so it has to be reached through the job's signal. A direct call finds no job
// and does nothing.
void AccountSettings::slotEncryptFolderFinished(int status)
{
    qCInfo(lcAccountSettings) << "Current folder encryption status code:" << status;
    auto *job = qobject_cast<EncryptFolderJob *>(sender());
    if (!job)
        return;
    if (!job->errorString().isEmpty()) {
        QMessageBox box(QMessageBox::Warning, tr("Warning"), job->errorString(), QMessageBox::Ok);
        PlainTextMessageBox::place(&box);
        box.setObjectName(QStringLiteral("encryptWarningBox"));
        // The error text is shown literally, so markup in it is not interpreted.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    // Read after the warning box on purpose. The box runs its own event loop, during which the
    // folder may be removed, so the check against the registry has to follow it.
    auto *folder = job->property("folder").value<Folder *>();
    QString path = job->property("path").toString();
    // A folder removed meanwhile is no longer in the registry: never touch it then.
    const bool folderKnown = folder && FolderMan::instance()->map().values().contains(folder);
    if (folderKnown) {
        const QModelIndex index = _model->indexForPath(folder, path);
        // The parent is fetched again because the encrypted folder is listed as one of its
        // children. For a first-level sub-folder that parent is the row of the sync folder itself.
        if (index.isValid() && index.parent().isValid())
            _model->resetAndFetch(index.parent());
    }
    // Runs with or without an error. The job is still emitting its signal, so it cannot be deleted
    // on the spot.
    job->deleteLater();
}

// Takes the encrypted folders off the selective sync blacklist once the encryption can be used.
// While it is not initialized the slot just returns and stays connected for the next attempt.
void AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync()
{
    auto *e2e = _accountState->account()->e2e();
    if (!e2e->isInitialized())
        return;
    disconnect(e2e, &ClientSideEncryption::initializationFinished, this,
        &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync);
    for (Folder *folder : FolderMan::instance()->map()) {
        // The map holds the folders of all accounts; only those of this page's account are
        // touched.
        if (folder->accountState() != _accountState)
            continue;
        bool ok = false;
        const auto encryptedFolders =
            folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eeBlackList, &ok);
        if (encryptedFolders.isEmpty())
            continue;
        auto blackList = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (blackList.isEmpty())
            continue;
        const auto sizeBefore = blackList.size();
        // With a blacklist of "Docs/" and "Secret/" and "Secret/" as the encrypted folder, "Docs/"
        // remains. The size drops from 2 to 1, which marks the list as changed; an equal size
        // means there is nothing to write.
        for (const auto &path : encryptedFolders)
            blackList.removeAll(path);
        if (blackList.size() == sizeBefore)
            continue;
        if (folder->isSyncRunning()) {
            folderTerminateSyncAndUpdateBlackList(blackList, folder, encryptedFolders);
            return;
        }
        updateBlackListAndScheduleFolderSync(blackList, folder, encryptedFolders);
    }
}

} // namespace HVC
