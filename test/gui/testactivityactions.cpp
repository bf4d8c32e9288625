// What a row of the activity list does when clicked: its buttons and menu (each button sends
// its own link), dismissing, the default action on a download that exists or is gone, and the
// dialogs of conflicts.
#include "folderregistryfixture.h"
#include "trayscenario.h"

#include "activitylistmodel.h"
#include "conflictdialog.h"
#include "folderman.h"

#include <QApplication>
#include <QDesktopServices>
#include <QSignalSpy>
#include <QTest>

using namespace HVC;
using namespace TestSupport;

namespace {

ActivityLink link(const char *verb, const QString &label = QString())
{
    ActivityLink l;
    l.verb = verb;
    l.label = label.isEmpty() ? QString::fromLatin1(verb) : label;
    l.link = QStringLiteral("https://cloud.example/") + QString::fromLatin1(verb).toLower();
    return l;
}

// Each label gets the position of its link: WEB, POST, POST become WEB0, POST1, POST2. Links with
// the same verb share an address, so the label is what tells them apart.
Activity withLinks(const QString &objectType, const QList<QByteArray> &verbs)
{
    Activity activity;
    activity.type = Activity::NotificationType;
    activity.id = 1;
    activity.objectType = objectType;
    for (const QByteArray &verb : verbs)
        activity.links.append(
            link(verb.constData(), QString::fromLatin1(verb) + QString::number(activity.links.size())));
    return activity;
}

} // namespace

// Catches what the program hands to the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // In the order of opening. A case with several clicks clears the list between them, so each
    // comparison covers one click.
    QList<QUrl> opened;

    // Qt calls the handler by the name given here, so open() has to stay a slot with that name.
    // Other schemes than these three still go to the desktop.
    UrlCatcher()
    {
        for (const char *scheme : {"file", "http", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    // Handlers are registered for the whole application, not for one case, so they are taken back
    // when the catcher goes out of scope.
    ~UrlCatcher() override
    {
        for (const char *scheme : {"file", "http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

public slots:
    void open(const QUrl &url) { opened.append(url); }
};

// One registry fixture serves all the cases. Scenarios and models are local to a case and gone
// before cleanup() puts the registry back.
class TestActivityActions : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
    }

    // The dot releases the fixture itself, while the arrow in cleanup() calls the fixture's own
    // reset() and keeps it. Mixing them up would leave later cases without a registry.
    void cleanupTestCase() { _registry.reset(); }
    // Runs after each case and each data row, so folders added by one do not reach the next.
    void cleanup() { _registry->reset(); }

    // The indices are positions in the activity's full list of links, not positions among the
    // buttons or menu entries.
    void buttonsAndMenu_data()
    {
        QTest::addColumn<QString>("objectType");
        QTest::addColumn<QList<QByteArray>>("verbs");
        QTest::addColumn<QList<int>>("buttonIndices");
        QTest::addColumn<QList<int>>("menuIndices");

        // In a chat row WEB at 0 and DELETE at 2 get no button, which leaves POST at 1 and REPLY
        // at 3. The menu takes the links from position 3 on, so REPLY appears in both and the last
        // POST only in the menu.
        QTest::newRow("chat row") << "chat" << QList<QByteArray>{"WEB", "POST", "DELETE", "REPLY", "POST"}
                                  << QList<int>{1, 3} << QList<int>{3, 4};
        // Together with the next row this marks where the menu starts: three links give none, a
        // fourth gives a menu holding just that one.
        QTest::newRow("three links, no menu")
            << "files" << QList<QByteArray>{"WEB", "POST", "POST"} << QList<int>{0, 1, 2} << QList<int>{};
        QTest::newRow("four links, the fourth in both")
            << "files" << QList<QByteArray>{"WEB", "POST", "POST", "WEB"} << QList<int>{0, 1, 2, 3}
            << QList<int>{3};
        // The only button stands first but carries index 1. That gap between place and index is
        // what clickedButtonSendsItsLink() builds on.
        QTest::newRow("delete left out before a button")
            << "files" << QList<QByteArray>{"DELETE", "POST"} << QList<int>{1} << QList<int>{};
        // The same links as in the row before, but for a remote share DELETE stays, so both become
        // buttons.
        QTest::newRow("remote share keeps delete")
            << "remote_share" << QList<QByteArray>{"DELETE", "POST"} << QList<int>{0, 1} << QList<int>{};
    }

    void buttonsAndMenu()
    {
        QFETCH(QString, objectType);
        QFETCH(QList<QByteArray>, verbs);
        QFETCH(QList<int>, buttonIndices);
        QFETCH(QList<int>, menuIndices);
        const Activity activity = withLinks(objectType, verbs);

        QList<int> buttons;
        // Besides the order of the indices, each button's verb is compared with the link its index
        // points to, so an index that was right in number but attached to the wrong link would
        // fail.
        for (const QVariant &button : ActivityListModel::convertLinksToActionButtons(activity)) {
            const auto l = button.value<ActivityLink>();
            buttons << l.actionIndex;
            QCOMPARE(l.verb, activity.links.at(l.actionIndex).verb);
        }
        QCOMPARE(buttons, buttonIndices);
        QList<int> menu;
        // Menu entries are maps with an index and a label, unlike the buttons, which are whole
        // links. The label holds the link's position, so a match proves that the entry points to
        // its own link even when a verb occurs twice.
        for (const QVariant &entry : ActivityListModel::convertLinksToMenuEntries(activity)) {
            const QVariantMap map = entry.toMap();
            menu << map.value("actionIndex").toInt();
            QCOMPARE(map.value("label").toString(), activity.links.at(menu.constLast()).label);
        }
        QCOMPARE(menu, menuIndices);
    }

    // Hovering does not change the reply icon: both fields hold the same address, including the
    // slash at its end.
    void replyButtonIcon()
    {
        const auto button = ActivityListModel::convertLinkToActionButton(link("REPLY")).value<ActivityLink>();
        QCOMPARE(button.imageSource, QStringLiteral("image://svgimage-custom-color/reply.svg/"));
        QCOMPARE(button.imageSourceHovered, button.imageSource);
    }

    // The button a click comes from sends its own link, not the link at its position.
    void clickedButtonSendsItsLink()
    {
        ActivityListModel model;
        // DELETE gets no button for a file, so the POST button is the first one shown but refers
        // to link 1. Sending the link at position 0 would delete where the user chose something
        // else.
        Activity activity = withLinks(QStringLiteral("files"), {"DELETE", "POST"});
        activity.accountName = QStringLiteral("alice@host");
        model.addNotificationToActivityList(activity);
        const QVariantList buttons =
            model.data(model.index(0), ActivityListModel::ActionsLinksForActionButtonsRole).toList();
        QCOMPARE(buttons.size(), 1);
        QSignalSpy requests(&model, &ActivityListModel::sendNotificationRequest);
        // The index is taken from the button as the model hands it out, the way a click in the
        // list does it.
        model.slotTriggerAction(0, buttons.constFirst().value<ActivityLink>().actionIndex);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.constFirst().at(2).toByteArray(), QByteArray("POST"));
        QCOMPARE(requests.constFirst().at(1).toString(), QStringLiteral("https://cloud.example/post"));
        // This argument is the row. It is 0 although the action index is 1, so the two are not
        // confused.
        QCOMPARE(requests.constFirst().at(3).toInt(), 0);
    }

    // Whether a verb is handled here depends on the row as well as the verb: a local verb counts
    // as local on a sync item, while on a notification it is sent to the server like any other.
    void verbs_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("filePath");
        QTest::addColumn<bool>("request");

        // With no path there is no folder to act on here, so the verb is passed on as a request.
        QTest::newRow("folder verb without a path goes to the server")
            << int(Activity::NotificationType) << int(SyncFileItem::NoStatus)
            << QByteArray("WHITELIST_FOLDER") << "" << true;
        QTest::newRow("local verb on a notification goes to the server")
            << int(Activity::NotificationType) << int(SyncFileItem::NoStatus)
            << QByteArray("RENAME_LOCAL_FILE") << "x" << true;
        // The only row that must send nothing. It needs the sync item type and the conflict status
        // together.
        QTest::newRow("local verb on a conflict row stays here")
            << int(Activity::SyncFileItemType) << int(SyncFileItem::Conflict)
            << QByteArray("FIX_CONFLICT_LOCALLY") << "x" << false;
        QTest::newRow("post") << int(Activity::NotificationType) << int(SyncFileItem::NoStatus)
                              << QByteArray("POST") << "" << true;
    }

    void verbs()
    {
        QFETCH(int, type);
        QFETCH(int, status);
        QFETCH(QByteArray, verb);
        QFETCH(QString, filePath);
        QFETCH(bool, request);
        ActivityListModel model;
        Activity activity;
        activity.type = Activity::Type(type);
        activity.syncFileItemStatus = SyncFileItem::Status(status);
        activity.filePath = filePath;
        activity.links.append(link(verb.constData()));
        // Added through the same call whatever its type, so the type and status set above are all
        // that differs between the rows.
        model.addSyncFileItemToActivityList(activity);
        QSignalSpy requests(&model, &ActivityListModel::sendNotificationRequest);
        model.slotTriggerAction(0, 0);
        // The size is compared first, and the verb is read only for rows that expect a request, so
        // the list is not empty when its first entry is taken.
        QCOMPARE(requests.size(), request ? 1 : 0);
        if (request)
            QCOMPARE(requests.constFirst().at(2).toByteArray(), verb);
    }

    // Each expected warning is announced before the call that causes it, and a warning that fails
    // to appear fails the case. Covered are a row past the end, a valid row with an action past
    // its single link, and the row -1; none of them may send a request.
    void badRowsOnlyWarn()
    {
        ActivityListModel model;
        model.addSyncFileItemToActivityList(withLinks(QStringLiteral("files"), {"POST"}));
        QSignalSpy requests(&model, &ActivityListModel::sendNotificationRequest);
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("Couldn't trigger action on activity at index 5"));
        model.slotTriggerAction(5, 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Couldn't trigger action at index 1"));
        model.slotTriggerAction(0, 1);
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("Couldn't trigger action on activity at index -1"));
        model.setReplyMessageSent(-1, QStringLiteral("hi"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Couldn't trigger default action at index 3"));
        model.slotTriggerDefaultAction(3);
        QCOMPARE(requests.size(), 0);
    }

    void dismiss()
    {
        TrayScenario scenario;
        // The model takes its account from the scenario, so the case goes on only once that
        // account is connected.
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        ActivityListModel model(scenario.accountState());
        Activity activity = withLinks(QStringLiteral("files"), {"WEB"});
        activity.type = Activity::SyncResultType; // whatever the type
        // Above 2^32, so the address expected below also shows that the id is written out in full.
        activity.id = 5000000001;
        activity.accountName = scenario.accountState()->account()->displayName();
        model.addSyncFileItemToActivityList(activity);
        QSignalSpy requests(&model, &ActivityListModel::sendNotificationRequest);
        // The activity has only a WEB link, so the DELETE request is not one of its links. It is
        // put together from the server's address and the activity's id.
        model.slotTriggerDismiss(0);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.constFirst().at(1).toString(),
            scenario.server().url().toString()
                + "/ocs/v2.php/apps/notifications/api/v2/notifications/5000000001");
        QCOMPARE(requests.constFirst().at(2).toByteArray(), QByteArray("DELETE"));
    }

    void replyMessageSent()
    {
        ActivityListModel model;
        model.addNotificationToActivityList(withLinks(QStringLiteral("chat"), {"REPLY"}));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.setReplyMessageSent(0, QStringLiteral("on my way"));
        // The three roles are announced in one signal, so a view refreshes the row once.
        QCOMPARE(changed.size(), 1);
        // A sent reply also clears what a failed one left on the row.
        QCOMPARE(changed.constFirst().at(2).value<QList<int>>(),
            (QList<int>{ActivityListModel::TalkNotificationMessageSentRole,
                ActivityListModel::TalkNotificationReplyDraftRole,
                ActivityListModel::TalkNotificationReplyErrorRole}));
        QCOMPARE(model.data(model.index(0), ActivityListModel::TalkNotificationMessageSentRole).toString(),
            QStringLiteral("on my way"));
    }

    void defaultAction()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("Sync")));
        QVERIFY(folder);
        // Opening for writing creates the empty file, which has to exist on disk before the first
        // click. The folder's path is joined to the name without a separator and so has to end in
        // a slash.
        QFile file(folder->path() + "report.txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString account = scenario.accountState()->account()->displayName();
        ActivityListModel model(scenario.accountState());
        // In place before the first click, so no file or page opens on the machine that runs the
        // test.
        UrlCatcher catcher;

        Activity download;
        download.type = Activity::SyncFileItemType;
        download.accountName = account;
        download.folderAlias = folder->alias();
        download.filePath = QStringLiteral("report.txt");
        download.link = QUrl(QStringLiteral("https://cloud.example/f/1"));
        model.addSyncFileItemToActivityList(download);
        // A copy of the download whose path leads out of the folder. Its link is emptied as well,
        // so there is nothing to fall back on and the click must open nothing at all.
        Activity escaping = download;
        escaping.id = 2;
        escaping.filePath = QStringLiteral("../../x");
        escaping.link = QUrl();
        model.addSyncFileItemToActivityList(escaping);
        // The third kind of row, with an id of its own like the second, so that the model keeps
        // the three apart.
        Activity settings;
        settings.type = Activity::OpenSettingsNotificationType;
        settings.id = 3;
        settings.accountName = account;
        settings.link = QUrl(QStringLiteral("https://cloud.example/settings"));
        model.addSyncFileItemToActivityList(settings);

        // The rows are addressed in the order in which they were added: 0 the download, 1 the path
        // out of the folder, 2 the settings.
        model.slotTriggerDefaultAction(0);
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(folder->path() + "report.txt")});
        // Gone since it was shown: the row's link opens in the browser instead.
        QVERIFY(QFile::remove(folder->path() + "report.txt"));
        catcher.opened.clear();
        model.slotTriggerDefaultAction(0);
        QCOMPARE(catcher.opened, QList<QUrl>{download.link});

        catcher.opened.clear();
        model.slotTriggerDefaultAction(1);
        QCOMPARE(catcher.opened, QList<QUrl>{});

        // This row does two things on one click: it asks for the settings dialog by signal and
        // opens its link. Both are checked, so neither may replace the other.
        QSignalSpy settingsShown(&model, &ActivityListModel::showSettingsDialog);
        model.slotTriggerDefaultAction(2);
        QCOMPARE(settingsShown.size(), 1);
        QCOMPARE(catcher.opened, QList<QUrl>{settings.link});
    }

    void secondConflictReplacesTheFirstDialog()
    {
        TrayScenario scenario;
        QVERIFY(scenario.isValid() && scenario.waitConnected());
        Folder *folder = scenario.addFolder(scenario.definition(QStringLiteral("Sync")));
        QVERIFY(folder);
        ActivityListModel model(scenario.accountState());
        // Ids -10 and -11 and the numbers in the names keep the two conflicts distinct, while both
        // belong to the same base file, a.txt.
        for (int i = 0; i < 2; ++i) {
            Activity conflict;
            conflict.type = Activity::SyncFileItemType;
            conflict.id = -10 - i;
            conflict.syncFileItemStatus = SyncFileItem::Conflict;
            conflict.folderAlias = folder->alias();
            conflict.filePath = QStringLiteral("a (conflicted copy 2026-12-27 %1).txt").arg(i);
            conflict.accountName = scenario.accountState()->account()->displayName();
            model.addErrorToActivityList(conflict, ActivityListModel::SyncError);
        }
        model.slotTriggerDefaultAction(0);
        // The list of top-level widgets also holds hidden ones, so a dialog that was closed but
        // not yet deleted would be counted without the visibility test.
        auto dialogs = [] {
            QList<ConflictDialog *> open;
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *dialog = qobject_cast<ConflictDialog *>(widget); dialog && dialog->isVisible())
                    open << dialog;
            }
            return open;
        };
        QCOMPARE(dialogs().size(), 1);
        // The expected name is read from the model's row and not from the loop above, so the check
        // does not depend on how the model orders the two conflicts.
        QCOMPARE(dialogs().constFirst()->localVersionFilename(),
            folder->path() + model.finalList().at(0).filePath);
        // Still one dialog after the second click, and now with the other file: the first was
        // replaced, neither kept beside the new one nor left showing its old conflict.
        model.slotTriggerDefaultAction(1);
        QCOMPARE(dialogs().size(), 1);
        QCOMPARE(dialogs().constFirst()->localVersionFilename(),
            folder->path() + model.finalList().at(1).filePath);
        // The base name is the conflict's name without the part in brackets and the space before
        // it.
        QCOMPARE(dialogs().constFirst()->baseFilename(), QStringLiteral("a.txt"));
    }
};

// The conflict dialogs are widgets, so this test needs a full application object, unlike the
// parsing test of the activity record.
QTEST_MAIN(TestActivityActions)
#include "testactivityactions.moc"
