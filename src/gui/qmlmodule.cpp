// The program's QML module.
#include "qmlmodule.h"

#include "clientsideencryptiontokenselector.h"
#include "filedetails/datefieldbackend.h"
#include "filedetails/fileactivitylistmodel.h"
#include "filedetails/filedetails.h"
#include "filedetails/filetagmodel.h"
#include "filedetails/share.h"
#include "filedetails/sharee.h"
#include "filedetails/shareemodel.h"
#include "filedetails/sharemodel.h"
#include "filedetails/sortedsharemodel.h"
#include "integration/fileactionsmodel.h"
#include "syncconflictsmodel.h"
#include "systray.h"
#include "theme.h"
#include "tray/activity.h"
#include "tray/activitylistmodel.h"
#include "tray/callstatechecker.h"
#include "tray/emojimodel.h"
#include "tray/sortedactivitylistmodel.h"
#include "tray/syncstatussummary.h"
#include "tray/trayfolderinfo.h"
#include "tray/unifiedsearchresultslistmodel.h"
#include "tray/userappsmodel.h"
#include "tray/usermodel.h"
#include "tray/userstatusselectormodel.h"
#include "tray/wheelhandler.h"
#include "userstatusconnector.h"

#include <QAbstractItemModel>
#include <QQmlEngine>

// The QML files live in a static library's resources, which the linker keeps only when asked.
static void initQmlResources()
{
    // The macro declares the resource's initialisation function where it is used. Inside namespace
    // HVC it would name a function that does not exist there, so this helper stays at global
    // scope.
    Q_INIT_RESOURCE(qml);
}

namespace HVC {

namespace {
    // The process's own object, for every engine that asks (tests make several); never QML's.
    template <typename T>
    void registerExistingSingleton(const char *uri, const char *name, T *(*instance)())
    {
        // Registration creates no object: the lambda keeps only the function pointer, and an
        // engine calls it when its QML first uses the singleton. The 1, 0 here must stay equal to
        // major and minor in registerQmlModule(), or the singletons land in another version of the
        // module than the types.
        qmlRegisterSingletonType<T>(uri, 1, 0, name, [instance](QQmlEngine *, QJSEngine *) -> QObject * {
            T *object = instance();
            // An engine takes ownership of what a singleton callback returns unless told
            // otherwise. Without this line the first engine to go would delete an object that C++
            // code and other engines still use.
            QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
            return object;
        });
    }
} // namespace

void registerQmlModule()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    initQmlResources();

    constexpr int major = 1;
    constexpr int minor = 0;
    const char *uri = qmlModuleUri;

    // QML creates these itself, so each class must be a QObject with a default constructor. The
    // strings are the names QML files write: renaming one compiles, but breaks the QML that uses
    // it when it loads.
    qmlRegisterType<EmojiModel>(uri, major, minor, "EmojiModel");
    qmlRegisterType<ActivityListModel>(uri, major, minor, "ActivityListModel");
    qmlRegisterType<SortedActivityListModel>(uri, major, minor, "SortedActivityListModel");
    qmlRegisterType<WheelHandler>(uri, major, minor, "WheelHandler");
    qmlRegisterType<SyncStatusSummary>(uri, major, minor, "SyncStatusSummary");
    qmlRegisterType<ShareModel>(uri, major, minor, "ShareModel");
    qmlRegisterType<ShareeModel>(uri, major, minor, "ShareeModel");
    qmlRegisterType<SortedShareModel>(uri, major, minor, "SortedShareModel");
    qmlRegisterType<SyncConflictsModel>(uri, major, minor, "SyncConflictsModel");
    qmlRegisterType<FileDetails>(uri, major, minor, "FileDetails");
    // The C++ class sits in a nested namespace; QML sees only the plain name given here.
    qmlRegisterType<Quick::DateFieldBackend>(uri, major, minor, "DateFieldBackend");
    qmlRegisterType<FileActivityListModel>(uri, major, minor, "FileActivityListModel");
    qmlRegisterType<FileActionsModel>(uri, major, minor, "FileActionsModel");
    qmlRegisterType<CallStateChecker>(uri, major, minor, "CallStateChecker");
    qmlRegisterType<UserStatusSelectorModel>(uri, major, minor, "UserStatusSelectorModel");

    // Uncreatable types can be named in QML, for their enums or as the type of a property, but not
    // instantiated there. The last argument is the error text QML reports when it tries.
    qmlRegisterUncreatableType<QAbstractItemModel>(
        uri, major, minor, "QAbstractItemModel", QStringLiteral("QAbstractItemModel"));
    // This form takes a meta-object instead of a class, so it also serves value types that are no
    // QObject, such as UserStatus and Sharee, which are registered by value further down.
    qmlRegisterUncreatableMetaObject(
        Activity::staticMetaObject, uri, major, minor, "activity", QStringLiteral("Activity"));
    qmlRegisterUncreatableMetaObject(TalkNotificationData::staticMetaObject, uri, major, minor,
        "talkNotificationData", QStringLiteral("TalkNotificationData"));
    qmlRegisterUncreatableType<UnifiedSearchResultsListModel>(
        uri, major, minor, "UnifiedSearchResultsListModel", QStringLiteral("UnifiedSearchResultsListModel"));
    qmlRegisterUncreatableMetaObject(UserStatus::staticMetaObject, uri, major, minor, "userStatus",
        QStringLiteral("Access to Status enum"));
    qmlRegisterUncreatableMetaObject(
        Sharee::staticMetaObject, uri, major, minor, "sharee", QStringLiteral("Access to Type enum"));
    qmlRegisterUncreatableType<ClientSideEncryptionTokenSelector>(uri, major, minor,
        "ClientSideEncryptionTokenSelector", QStringLiteral("Access to the certificate selector"));

    // The instance functions are handed over, not called, so registering the module does not bring
    // any of these four objects into being.
    registerExistingSingleton<UserModel>(uri, "UserModel", &UserModel::instance);
    registerExistingSingleton<UserAppsModel>(uri, "UserAppsModel", &UserAppsModel::instance);
    registerExistingSingleton<Theme>(uri, "Theme", &Theme::instance);
    registerExistingSingleton<Systray>(uri, "Systray", &Systray::instance);

    // These names serve lookups by string at run time, as in queued connections and string-based
    // signals and slots, so they must match the spelling used there: most are unqualified, while
    // Emoji and QueryList carry their namespace.
    qRegisterMetaType<ActivityListModel *>("ActivityListModel*");
    qRegisterMetaType<UnifiedSearchResultsListModel *>("UnifiedSearchResultsListModel*");
    // The registration of UserStatus above exposes its enum to QML; this one lets values of it
    // travel in variants and queued signals. Sharee is registered twice for the same reason.
    qRegisterMetaType<UserStatus>("UserStatus");
    qRegisterMetaType<Emoji>("HVC::Emoji");
    qRegisterMetaType<SharePtr>("SharePtr");
    qRegisterMetaType<ShareePtr>("ShareePtr");
    qRegisterMetaType<Sharee>("Sharee");
    qRegisterMetaType<ActivityList>("ActivityList");
    qRegisterMetaType<TrayFolderInfo>("TrayFolderInfo");
    qRegisterMetaType<FileTagModel *>("FileTagModel*");
    qRegisterMetaType<FileActionsModel::QueryList>("HVC::FileActionsModel::QueryList");
}

} // namespace HVC
