// The account page's widgets: status, encryption message, folder tree with its selective-sync and
// big-folder areas, and the connection settings, in that order from the top.
#include "accountsettingsform.h"

#include "folderstatusview.h"
#include "sslbutton.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace HVC {

namespace {

    // Builds the account page in one pass: small helpers create named frames, titles, buttons and
    // layouts, and setupUi nests them under the page and keeps the pointers in the form's fields.
    // Widgets get their parent on construction, so the page owns them and the fields dangle once
    // it is deleted. Texts come last, from retranslateUi, which uses the labels and buttons
    // without a check and so needs setupUi to have run first. After that it can be called again,
    // for example when the language changes.
    QFrame *panel(QWidget *page, const char *name)
    {
        auto *frame = new QFrame(page);
        frame->setObjectName(QLatin1String(name));
        frame->setFrameShape(QFrame::NoFrame);
        frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        return frame;
    }

    // Changes only the weight of the label's current font, so family and size still follow the
    // application. font() returns a copy, which is why it has to be set back.
    QLabel *boldTitle(QWidget *parent, const char *name)
    {
        auto *label = new QLabel(parent);
        label->setObjectName(QLatin1String(name));
        QFont font = label->font();
        font.setWeight(QFont::Bold);
        label->setFont(font);
        return label;
    }

    QPushButton *button(QWidget *parent, const char *name)
    {
        auto *pushButton = new QPushButton(parent);
        pushButton->setObjectName(QLatin1String(name));
        return pushButton;
    }

    // Passing the widget to the constructor installs the layout on it. A widget takes only one
    // such layout, so call this once per widget. With noMargins false the style's default margins
    // stay.
    template <typename Layout>
    Layout *layout(QWidget *on, const char *name, bool noMargins)
    {
        auto *result = new Layout(on);
        result->setObjectName(QLatin1String(name));
        if (noMargins)
            result->setContentsMargins(0, 0, 0, 0);
        return result;
    }

} // namespace

// Meant for one call per page, since the page can hold only one top-level layout. Within each
// layout the order of the addWidget and addLayout calls is the order on screen, so moving a block
// moves its area.
void AccountSettingsForm::setupUi(QWidget *page)
{
    // A name the caller has already given the page is kept, so style sheets and lookups that use
    // it go on working.
    if (page->objectName().isEmpty())
        page->setObjectName(QStringLiteral("HVC__AccountSettings"));
    page->resize(1028, 871);

    verticalLayout_2 = layout<QVBoxLayout>(page, "verticalLayout_2", true);

    accountStatusPanel = panel(page, "accountStatusPanel");
    // Replaces the policy set by panel(): with Preferred this area may also shrink below its size
    // hint, which Minimum would not allow.
    accountStatusPanel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    accountStatusLayout = layout<QVBoxLayout>(accountStatusPanel, "accountStatusLayout", true);
    accountStatus = new QWidget(accountStatusPanel);
    accountStatus->setObjectName(QStringLiteral("accountStatus"));
    gridLayout_2 = layout<QGridLayout>(accountStatus, "gridLayout_2", false);
    sslButtonContainer = new QWidget(accountStatus);
    sslButtonContainer->setObjectName(QStringLiteral("sslButtonContainer"));
    sslButtonContainer->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // The button is created and stored in its field inside the argument. The layout pointer is not
    // kept; it can be reached through sslButtonContainer->layout().
    layout<QHBoxLayout>(sslButtonContainer, "sslButtonContainerLayout", true)
        ->addWidget(sslButton = new SslButton(sslButtonContainer));
    sslButton->setObjectName(QStringLiteral("sslButton"));
    // Maximum makes the size hint the upper limit for the width, so spare width in the row goes to
    // connectLabel, which expands.
    sslButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    gridLayout_2->addWidget(sslButtonContainer, 0, 0);
    connectLabel = new QLabel(accountStatus);
    connectLabel->setObjectName(QStringLiteral("connectLabel"));
    connectLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    connectLabel->setTextFormat(Qt::RichText);
    connectLabel->setWordWrap(true);
    // The label opens clicked links itself through the desktop, and linkActivated is then not
    // emitted. A slot connected to that signal would not run.
    connectLabel->setOpenExternalLinks(true);
    gridLayout_2->addWidget(connectLabel, 0, 1);
    accountStatusLayout->addWidget(accountStatus);

    // Lies in the same panel as the status, directly below it, so hiding accountStatusPanel hides
    // this message too.
    encryptionMessage = new QWidget(accountStatusPanel);
    encryptionMessage->setObjectName(QStringLiteral("encryptionMessage"));
    encryptionMessageLayout = layout<QVBoxLayout>(encryptionMessage, "encryptionMessageLayout", false);
    // Created without a parent because encryptionMessage already has its layout. The addLayout
    // call further down hands it over to that one.
    encryptionMessageHeaderLayout = new QHBoxLayout;
    encryptionMessageHeaderLayout->setObjectName(QStringLiteral("encryptionMessageHeaderLayout"));
    encryptionMessageIcon = new QLabel(encryptionMessage);
    encryptionMessageIcon->setObjectName(QStringLiteral("encryptionMessageIcon"));
    encryptionMessageIcon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Keeps the icon beside the first line when the label next to it wraps over several lines.
    encryptionMessageIcon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    encryptionMessageHeaderLayout->addWidget(encryptionMessageIcon);
    encryptionMessageLabel = new QLabel(encryptionMessage);
    encryptionMessageLabel->setObjectName(QStringLiteral("encryptionMessageLabel"));
    encryptionMessageLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    encryptionMessageLabel->setWordWrap(true);
    encryptionMessageHeaderLayout->addWidget(encryptionMessageLabel);
    encryptionMessageLayout->addLayout(encryptionMessageHeaderLayout);
    // Starts as an empty row below the icon and text, reserved for buttons that are added at run
    // time.
    encryptionMessageButtonsLayout = new QHBoxLayout;
    encryptionMessageButtonsLayout->setObjectName(QStringLiteral("encryptionMessageButtonsLayout"));
    encryptionMessageLayout->addLayout(encryptionMessageButtonsLayout);
    accountStatusLayout->addWidget(encryptionMessage);
    verticalLayout_2->addWidget(accountStatusPanel);

    fileProviderPanel = panel(page, "fileProviderPanel");
    auto *fileProviderPanelLayout = layout<QVBoxLayout>(fileProviderPanel, "fileProviderPanelLayout", false);
    fileProviderPanelTitle = boldTitle(fileProviderPanel, "fileProviderPanelTitle");
    fileProviderPanelLayout->addWidget(fileProviderPanelTitle);
    // Gets no layout here, so whoever fills it can install one of its own.
    fileProviderPanelContents = new QWidget(fileProviderPanel);
    fileProviderPanelContents->setObjectName(QStringLiteral("fileProviderPanelContents"));
    fileProviderPanelLayout->addWidget(fileProviderPanelContents);
    verticalLayout_2->addWidget(fileProviderPanel);

    syncFoldersPanel = panel(page, "syncFoldersPanel");
    auto *syncFoldersPanelLayout = layout<QVBoxLayout>(syncFoldersPanel, "syncFoldersPanelLayout", false);
    syncFoldersPanelTitle = boldTitle(syncFoldersPanel, "syncFoldersPanelTitle");
    syncFoldersPanelLayout->addWidget(syncFoldersPanelTitle);
    syncFoldersPanelContents = new QWidget(syncFoldersPanel);
    syncFoldersPanelContents->setObjectName(QStringLiteral("syncFoldersPanelContents"));
    // No margins here, since the layout of the surrounding panel already adds them; a second set
    // would indent the tree against the panel's title.
    auto *syncFoldersLayout = layout<QVBoxLayout>(syncFoldersPanelContents, "syncFoldersLayout", true);

    _folderList = new FolderStatusView(syncFoldersPanelContents);
    _folderList->setObjectName(QStringLiteral("_folderList"));
    // The view only emits customContextMenuRequested; the menu itself has to come from a slot
    // connected to that signal.
    _folderList->setContextMenuPolicy(Qt::CustomContextMenu);
    _folderList->setAutoFillBackground(false);
    _folderList->setFrameShape(QFrame::NoFrame);
    // Makes the view's size hint follow its contents, so the tree can ask for more room as rows
    // are added instead of keeping a fixed hint.
    _folderList->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    // Clicks and keys do not open an item editor in the tree.
    _folderList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _folderList->setAnimated(true);
    syncFoldersLayout->addWidget(_folderList);

    selectiveSyncStatus = new QWidget(syncFoldersPanelContents);
    selectiveSyncStatus->setObjectName(QStringLiteral("selectiveSyncStatus"));
    auto *horizontalLayout_3 = layout<QHBoxLayout>(selectiveSyncStatus, "horizontalLayout_3", false);
    auto *verticalLayout_3 = new QVBoxLayout;
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    selectiveSyncLabel = new QLabel(selectiveSyncStatus);
    selectiveSyncLabel->setObjectName(QStringLiteral("selectiveSyncLabel"));
    selectiveSyncLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    selectiveSyncLabel->setTextFormat(Qt::RichText);
    selectiveSyncLabel->setWordWrap(true);
    selectiveSyncLabel->setOpenExternalLinks(true);
    verticalLayout_3->addWidget(selectiveSyncLabel);
    horizontalLayout_3->addLayout(verticalLayout_3);
    // The two buttons share a widget of their own, so they can be hidden or disabled together
    // while the label beside them stays as it is.
    selectiveSyncButtons = new QWidget(selectiveSyncStatus);
    selectiveSyncButtons->setObjectName(QStringLiteral("selectiveSyncButtons"));
    auto *horizontalLayout = layout<QHBoxLayout>(selectiveSyncButtons, "horizontalLayout", true);
    selectiveSyncCancel = button(selectiveSyncButtons, "selectiveSyncCancel");
    selectiveSyncCancel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);
    horizontalLayout->addWidget(selectiveSyncCancel);
    selectiveSyncApply = button(selectiveSyncButtons, "selectiveSyncApply");
    selectiveSyncApply->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);
    horizontalLayout->addWidget(selectiveSyncApply);
    horizontalLayout_3->addWidget(selectiveSyncButtons);
    syncFoldersLayout->addWidget(selectiveSyncStatus);

    // Groups the red notice with its three buttons, so one call on this widget shows or hides them
    // all. It is separate from selectiveSyncStatus, and the two can be visible at the same time.
    bigFolderUi = new QWidget(syncFoldersPanelContents);
    bigFolderUi->setObjectName(QStringLiteral("bigFolderUi"));
    auto *verticalLayout = layout<QVBoxLayout>(bigFolderUi, "verticalLayout", true);
    selectiveSyncNotification = new QLabel(bigFolderUi);
    selectiveSyncNotification->setObjectName(QStringLiteral("selectiveSyncNotification"));
    selectiveSyncNotification->setStyleSheet(QStringLiteral("color: red"));
    selectiveSyncNotification->setWordWrap(true);
    verticalLayout->addWidget(selectiveSyncNotification);
    auto *horizontalLayout_2 = new QHBoxLayout;
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    // Takes the spare width to the left of the buttons and so pushes them to the right edge. The
    // layout owns the spacer.
    horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    bigFolderSyncAll = button(bigFolderUi, "bigFolderSyncAll");
    horizontalLayout_2->addWidget(bigFolderSyncAll);
    bigFolderSyncNone = button(bigFolderUi, "bigFolderSyncNone");
    horizontalLayout_2->addWidget(bigFolderSyncNone);
    bigFolderApply = button(bigFolderUi, "bigFolderApply");
    horizontalLayout_2->addWidget(bigFolderApply);
    verticalLayout->addLayout(horizontalLayout_2);
    syncFoldersLayout->addWidget(bigFolderUi);
    syncFoldersPanelLayout->addWidget(syncFoldersPanelContents);
    verticalLayout_2->addWidget(syncFoldersPanel);

    connectionSettingsPanel = panel(page, "connectionSettingsPanel");
    auto *connectionSettingsPanelLayout =
        layout<QVBoxLayout>(connectionSettingsPanel, "connectionSettingsPanelLayout", false);
    connectionSettingsPanelTitle = boldTitle(connectionSettingsPanel, "connectionSettingsPanelTitle");
    connectionSettingsPanelLayout->addWidget(connectionSettingsPanelTitle);
    // Like fileProviderPanelContents, left without a layout so that the code filling it can choose
    // one.
    connectionSettingsPanelContents = new QWidget(connectionSettingsPanel);
    connectionSettingsPanelContents->setObjectName(QStringLiteral("connectionSettingsPanelContents"));
    connectionSettingsPanelLayout->addWidget(connectionSettingsPanelContents);
    verticalLayout_2->addWidget(connectionSettingsPanel);

    // Asks for no height of its own but expands, so spare height on a tall page can gather below
    // the last panel. It has to be added last to stay at the bottom.
    verticalLayout_2->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));

    // Must follow the construction above, because it writes to labels and buttons that are null
    // until then.
    retranslateUi(page);
}

// Sets the fixed texts only. The encryption message and selectiveSyncNotification are not touched,
// so a language change leaves whatever they show. tr() looks the texts up under the context
// HVC::AccountSettings, named in the header's macro, not under this class's name; changing that
// name would lose the existing translations.
void AccountSettingsForm::retranslateUi(QWidget *page)
{
    page->setWindowTitle(QStringLiteral("Form"));
    connectLabel->setText(tr("Connected with <server> as <user>"));
    fileProviderPanelTitle->setText(tr("Virtual files"));
    syncFoldersPanelTitle->setText(tr("Classic sync"));
    // The two literals are joined into one source text, which is the lookup key. Changing a word
    // or a space in either makes it a new, untranslated text. The label is set to rich text, so
    // the b tags show as bold.
    selectiveSyncLabel->setText(
        tr("Unchecked folders will be <b>removed</b> from your local file system and will "
           "not be synchronized to this computer anymore"));
    selectiveSyncCancel->setText(tr("Cancel"));
    selectiveSyncApply->setText(tr("Apply"));
    bigFolderSyncAll->setText(tr("Synchronize all"));
    bigFolderSyncNone->setText(tr("Synchronize none"));
    bigFolderApply->setText(tr("Apply manual changes"));
    connectionSettingsPanelTitle->setText(tr("Connection settings"));
}

} // namespace HVC
