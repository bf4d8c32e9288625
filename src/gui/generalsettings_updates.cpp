// The General page's update section: the channel list, the question before a change, the
// automatic-check switch and the updater's status line.
#include "generalsettings.h"

#include "configfile.h"
#include "guiutility.h"
#include "hvupdater.h"
#include "theme.h"
#include "updater.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace HVC {

namespace {

    // Fills the update controls from the configuration and the updater, and carries the user's
    // choices back to both. A pick in the channel list either goes straight to a restore, when it
    // is the default channel, or waits for the answer to a question; both ways end in
    // setAndCheckNewUpdateChannel, which stores the channel and starts a check. The updater's
    // state changes come back through slotUpdateInfo, which redraws the status line and buttons.
    // Both refresh methods may run repeatedly, so signals are blocked while stored values are
    // copied in, and connections are remembered in members.
    HVUpdater *hvUpdater()
    {
        return qobject_cast<HVUpdater *>(Updater::instance());
    }

} // namespace

// Gives an empty string for a channel it does not know; slotUpdateInfo tests for that and shows
// the raw name instead.
QString GeneralSettings::updateChannelToLocalized(const QString &channel) const
{
    if (channel == QLatin1String("stable"))
        return tr("stable");
    if (channel == QLatin1String("beta"))
        return tr("beta");
    if (channel == QLatin1String("daily"))
        return tr("daily");
    if (channel == QLatin1String("enterprise"))
        return tr("enterprise");
    return {};
}

void GeneralSettings::loadUpdateChannelsList()
{
    const ConfigFile cfg;
    const auto validChannels = cfg.validUpdateChannels();
    const auto currentChannel = cfg.currentUpdateChannel();

    // The box is refilled only when the list differs from the one last shown. With an unchanged
    // list its selection is left alone, and only the restore button and the visibility below are
    // refreshed.
    if (_currentUpdateChannelList.isEmpty() || _currentUpdateChannelList != validChannels) {
        _currentUpdateChannelList = validChannels;
        {
            // The selection is not the user's: it must not ask.
            const QSignalBlocker blocker(_ui.updateChannel);
            _ui.updateChannel->clear();
            _ui.updateChannel->addItems(validChannels);
            const auto index = validChannels.indexOf(currentChannel);
            // A stored channel missing from the list gives index -1 and shows the first entry:
            // with stable and beta listed and daily stored, stable is selected. The stored value
            // stays daily, as the blocked signal writes nothing.
            _ui.updateChannel->setCurrentIndex(index < 0 ? 0 : index);
        }
        // The connection tests false until it is made. A second one would run
        // slotUpdateChannelChanged twice for a single pick.
        if (!_channelChangedConnection) {
            _channelChangedConnection = connect(_ui.updateChannel, &QComboBox::currentTextChanged, this,
                &GeneralSettings::slotUpdateChannelChanged);
        }
    }

    const auto defaultChannel = cfg.defaultUpdateChannel();
    _ui.restoreUpdateChannelButton->setText(
        tr("Restore to &%1").arg(updateChannelToLocalized(defaultChannel)));
    _ui.restoreUpdateChannelButton->setEnabled(currentChannel != defaultChannel);
    if (!_restoreConnection) {
        _restoreConnection = connect(_ui.restoreUpdateChannelButton, &QAbstractButton::clicked, this,
            &GeneralSettings::slotRestoreUpdateChannel);
    }

    // An enterprise system chooses the channel itself.
    const auto subscription = cfg.serverHasValidSubscription();
    _ui.updateChannelLabel->setVisible(!subscription);
    _ui.updateChannel->setVisible(!subscription);
    _ui.restoreUpdateChannelButton->setVisible(!subscription);
}

void GeneralSettings::slotUpdateChannelChanged()
{
    static const QStringList channelsByPosition{QStringLiteral("stable"), QStringLiteral("beta"),
        QStringLiteral("daily"), QStringLiteral("enterprise")};
    const auto position = _ui.updateChannel->currentIndex();
    const auto channel = position >= 0 && position < channelsByPosition.size()
        ? channelsByPosition.at(position)
        : QStringLiteral("stable");
    const ConfigFile cfg;
    const auto previous = cfg.currentUpdateChannel();
    // Picking the channel already in force asks nothing and stores nothing.
    if (channel == previous)
        return;
    // The default channel needs no confirmation: with beta stored and stable as default, picking
    // stable stores it and checks at once.
    if (channel == cfg.defaultUpdateChannel()) {
        restoreUpdateChannel();
        return;
    }

    _ui.restoreUpdateChannelButton->setEnabled(true);
    auto text = tr("The channel determines which upgrades will be offered to install:\n"
                   "- stable: contains tested versions considered reliable\n",
        "starts list of available update channels, stable is always available");
    if (cfg.validUpdateChannels().contains(QStringLiteral("enterprise"))) {
        text += tr(
            "- enterprise: contains stable versions for customers.\n\nDowngrading versions is not possible "
            "immediately: changing from stable to enterprise means waiting for the new enterprise version.",
            "list of available update channels to enterprise users and downgrading warning");
    } else {
        text +=
            tr("- beta: contains versions with new features that may not be tested thoroughly\n"
               "- daily: contains versions created daily only for testing and development\n\n"
               "Downgrading versions is not possible immediately: changing from beta to stable means waiting "
               "for the new stable version.",
                "list of available update channels to non enterprise users and downgrading warning");
    }
    auto *box = new QMessageBox(
        QMessageBox::Warning, tr("Changing update channel?"), text, QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("updateChannelQuestion"));
    auto *acceptButton = box->addButton(tr("Change update channel"), QMessageBox::AcceptRole);
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // The answer comes after this method has returned, so the channel and the previous one are
    // captured by value. The box is still emitting its signal here, hence deleteLater rather than
    // delete. Anything but the accept button, closing the dialog included, counts as a refusal.
    connect(box, &QMessageBox::finished, this, [this, box, acceptButton, channel, previous] {
        box->deleteLater();
        if (box->clickedButton() == acceptButton) {
            setAndCheckNewUpdateChannel(channel);
            return;
        }
        // Back to the channel in force without asking again.
        const QSignalBlocker blocker(_ui.updateChannel);
        _ui.updateChannel->setCurrentIndex(_ui.updateChannel->findText(updateChannelToLocalized(previous)));
    });
    // open() does not block. Until the answer comes, the list shows the new pick while the
    // configuration still holds the previous channel.
    box->open();
}

void GeneralSettings::restoreUpdateChannel()
{
    const auto defaultChannel = ConfigFile().defaultUpdateChannel();
    _ui.restoreUpdateChannelButton->setEnabled(false);
    {
        // Selecting it here is no new choice of the user's: one restore, one check.
        const QSignalBlocker blocker(_ui.updateChannel);
        _ui.updateChannel->setCurrentIndex(
            _ui.updateChannel->findText(updateChannelToLocalized(defaultChannel)));
    }
    setAndCheckNewUpdateChannel(defaultChannel);
}

void GeneralSettings::slotRestoreUpdateChannel()
{
    restoreUpdateChannel();
}

void GeneralSettings::setAndCheckNewUpdateChannel(const QString &newChannel)
{
    // Stored even when there is no HVUpdater to tell. It comes before updateUrl(), which is passed
    // no channel of its own.
    ConfigFile().setUpdateChannel(newChannel);
    if (auto *updater = hvUpdater()) {
        updater->setUpdateUrl(Updater::updateUrl());
        updater->checkForUpdate();
    }
}

void GeneralSettings::slotUpdateInfo()
{
    const ConfigFile cfg;
    auto *updater = Updater::instance();
    // Leaves before anything is connected; a later call can still show the section and connect it
    // then.
    if (cfg.skipUpdateCheck(QString()) || !updater) {
        _ui.updatesContainer->hide();
        return;
    }
    _ui.updatesContainer->show();

    if (!_updateControlsConnected) {
        _updateControlsConnected = true;
        connect(_ui.updateButton, &QAbstractButton::clicked, this, &GeneralSettings::slotUpdateCheckNow);
        connect(_ui.autoCheckForUpdatesCheckBox, &QAbstractButton::toggled, this,
            &GeneralSettings::slotToggleAutoUpdateCheck);
    }
    {
        // The toggled connection already exists here, so without the blocker showing the stored
        // value would write it back.
        const QSignalBlocker blocker(_ui.autoCheckForUpdatesCheckBox);
        _ui.autoCheckForUpdatesCheckBox->setChecked(cfg.autoUpdateCheck(QString()));
    }

    auto *hv = qobject_cast<HVUpdater *>(updater);
    if (!hv)
        return;
    // The QPointer turns null when its updater is destroyed, so a successor is connected as well,
    // even at the same address.
    if (_connectedUpdater != hv) {
        _connectedUpdater = hv;
        connect(hv, &HVUpdater::downloadStateChanged, this, &GeneralSettings::slotUpdateInfo,
            Qt::UniqueConnection);
        connect(_ui.restartButton, &QAbstractButton::clicked, hv, &HVUpdater::slotStartInstaller,
            Qt::UniqueConnection);
    }

    auto status = hv->statusString(HVUpdater::Html);
    if (cfg.serverHasValidSubscription()) {
        auto name = updateChannelToLocalized(cfg.currentUpdateChannel());
        // The name goes into rich text, so a raw one from the configuration is escaped below.
        if (name.isEmpty())
            name = cfg.currentUpdateChannel();
        status += QStringLiteral("<br/>")
            + tr("Connected to an enterprise system. Update channel (%1) cannot be changed.")
                  .arg(name.toHtmlEscaped());
    }
    Theme::replaceLinkColorStringBackgroundAware(status);

    // QLabel emits linkActivated only while it does not open links itself.
    _ui.updateStateLabel->setOpenExternalLinks(false);
    if (!_statusLinkConnected) {
        _statusLinkConnected = true;
        // The one checked way out: only http and https reach the browser.
        connect(_ui.updateStateLabel, &QLabel::linkActivated, this,
            [this](const QString &link) { Utility::openBrowser(QUrl(link), this); });
    }
    _ui.updateStateLabel->setText(status);

    const auto state = hv->downloadState();
    // While downloading, the restart button is hidden and the check button disabled; once
    // complete, restart appears and checking stays disabled.
    _ui.restartButton->setVisible(state == HVUpdater::DownloadComplete);
    _ui.updateButton->setEnabled(state != HVUpdater::CheckingServer && state != HVUpdater::Downloading
        && state != HVUpdater::DownloadComplete);
}

void GeneralSettings::slotUpdateCheckNow()
{
    auto *updater = hvUpdater();
    // Asked again at the click, since the configuration may have changed since the section was
    // shown.
    if (!updater || ConfigFile().skipUpdateCheck(QString()))
        return;
    // Disabled at once against a second click; slotUpdateInfo sets it anew from the download state
    // when that changes.
    _ui.updateButton->setEnabled(false);
    updater->checkForUpdate();
}

void GeneralSettings::slotToggleAutoUpdateCheck()
{
    // Reads the box itself, as the slot takes no argument from toggled.
    ConfigFile().setAutoUpdateCheck(_ui.autoCheckForUpdatesCheckBox->isChecked(), QString());
}

} // namespace HVC
