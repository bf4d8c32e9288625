// Server capabilities: every accessor against a table of documents, the version rules, the
// environment overrides and the server-declared file actions.
#include "capabilities.h"
#include "capabilitiesbuilder.h"
#include "childprocess.h"
#include "configfile.h"
#include "directeditor.h"
#include "logcapture.h"

#include <QJsonArray>
#include <QMimeDatabase>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace HVC;
using TestSupport::CapabilitiesBuilder;

namespace {

using Reader = std::function<QVariant(const Capabilities &)>;

// Wraps a value in a QVariant under its static type, so v(0) holds an int and v(qint64(0)) a
// 64-bit integer. Both sides of the comparison in everyAccessor() are built through it.
template <typename T>
QVariant v(const T &value)
{
    return QVariant::fromValue(value);
}

// Every accessor by name, so one table can cover them all.
const QMap<QString, Reader> &accessors()
{
    // Built once, on the first call, and kept for the rest of the process. The keys serve as
    // accessor names in the data rows and as the starting set for both tables of expected values
    // below, so a new entry here automatically gets one row for the empty document and one for the
    // full one.
    static const QMap<QString, Reader> map{
        {"isValid", [](const Capabilities &c) { return v(c.isValid()); }},
        {"shareAPI", [](const Capabilities &c) { return v(c.shareAPI()); }},
        {"shareEmailPasswordEnabled", [](const Capabilities &c) { return v(c.shareEmailPasswordEnabled()); }},
        {"shareEmailPasswordEnforced",
            [](const Capabilities &c) { return v(c.shareEmailPasswordEnforced()); }},
        {"sharePublicLink", [](const Capabilities &c) { return v(c.sharePublicLink()); }},
        {"sharePublicLinkAllowUpload",
            [](const Capabilities &c) { return v(c.sharePublicLinkAllowUpload()); }},
        {"sharePublicLinkSupportsUploadOnly",
            [](const Capabilities &c) { return v(c.sharePublicLinkSupportsUploadOnly()); }},
        {"sharePublicLinkAskOptionalPassword",
            [](const Capabilities &c) { return v(c.sharePublicLinkAskOptionalPassword()); }},
        {"sharePublicLinkEnforcePassword",
            [](const Capabilities &c) { return v(c.sharePublicLinkEnforcePassword()); }},
        {"sharePublicLinkEnforceExpireDate",
            [](const Capabilities &c) { return v(c.sharePublicLinkEnforceExpireDate()); }},
        {"sharePublicLinkExpireDateDays",
            [](const Capabilities &c) { return v(c.sharePublicLinkExpireDateDays()); }},
        {"shareInternalEnforceExpireDate",
            [](const Capabilities &c) { return v(c.shareInternalEnforceExpireDate()); }},
        {"shareInternalExpireDateDays",
            [](const Capabilities &c) { return v(c.shareInternalExpireDateDays()); }},
        {"shareRemoteEnforceExpireDate",
            [](const Capabilities &c) { return v(c.shareRemoteEnforceExpireDate()); }},
        {"shareRemoteExpireDateDays", [](const Capabilities &c) { return v(c.shareRemoteExpireDateDays()); }},
        {"sharePublicLinkMultiple", [](const Capabilities &c) { return v(c.sharePublicLinkMultiple()); }},
        {"shareResharing", [](const Capabilities &c) { return v(c.shareResharing()); }},
        {"shareDefaultPermissions", [](const Capabilities &c) { return v(c.shareDefaultPermissions()); }},
        {"clientSideEncryptionAvailable",
            [](const Capabilities &c) { return v(c.clientSideEncryptionAvailable()); }},
        {"clientSideEncryptionVersion",
            [](const Capabilities &c) { return v(c.clientSideEncryptionVersion()); }},
        {"notificationsAvailable", [](const Capabilities &c) { return v(c.notificationsAvailable()); }},
        {"hasActivities", [](const Capabilities &c) { return v(c.hasActivities()); }},
        {"isClientStatusReportingEnabled",
            [](const Capabilities &c) { return v(c.isClientStatusReportingEnabled()); }},
        {"supportedChecksumTypes", [](const Capabilities &c) { return v(c.supportedChecksumTypes()); }},
        {"preferredUploadChecksumType",
            [](const Capabilities &c) { return v(c.preferredUploadChecksumType()); }},
        {"uploadChecksumType", [](const Capabilities &c) { return v(c.uploadChecksumType()); }},
        {"chunkingNg", [](const Capabilities &c) { return v(c.chunkingNg()); }},
        {"maxChunkSize", [](const Capabilities &c) { return v(c.maxChunkSize()); }},
        {"maxConcurrentChunkUploads", [](const Capabilities &c) { return v(c.maxConcurrentChunkUploads()); }},
        {"chunkingParallelUploadDisabled",
            [](const Capabilities &c) { return v(c.chunkingParallelUploadDisabled()); }},
        {"httpErrorCodesThatResetFailingChunkedUploads",
            [](const Capabilities &c) { return v(c.httpErrorCodesThatResetFailingChunkedUploads()); }},
        {"bulkUpload", [](const Capabilities &c) { return v(c.bulkUpload()); }},
        {"uploadConflictFiles", [](const Capabilities &c) { return v(c.uploadConflictFiles()); }},
        {"filesLockAvailable", [](const Capabilities &c) { return v(c.filesLockAvailable()); }},
        {"filesLockTypeAvailable", [](const Capabilities &c) { return v(c.filesLockTypeAvailable()); }},
        {"privateLinkPropertyAvailable",
            [](const Capabilities &c) { return v(c.privateLinkPropertyAvailable()); }},
        {"blacklistedFiles", [](const Capabilities &c) { return v(c.blacklistedFiles()); }},
        {"forbiddenFilenames", [](const Capabilities &c) { return v(c.forbiddenFilenames()); }},
        {"forbiddenFilenameCharacters",
            [](const Capabilities &c) { return v(c.forbiddenFilenameCharacters()); }},
        {"forbiddenFilenameBasenames",
            [](const Capabilities &c) { return v(c.forbiddenFilenameBasenames()); }},
        {"forbiddenFilenameExtensions",
            [](const Capabilities &c) { return v(c.forbiddenFilenameExtensions()); }},
        {"invalidFilenameRegex", [](const Capabilities &c) { return v(c.invalidFilenameRegex()); }},
        {"userStatus", [](const Capabilities &c) { return v(c.userStatus()); }},
        {"userStatusSupportsEmoji", [](const Capabilities &c) { return v(c.userStatusSupportsEmoji()); }},
        {"userStatusSupportsBusy", [](const Capabilities &c) { return v(c.userStatusSupportsBusy()); }},
        {"bvAssistantEnabled", [](const Capabilities &c) { return v(c.bvAssistantEnabled()); }},
        {"serverThemingMapSize", [](const Capabilities &c) { return v(int(c.serverThemingMap().size())); }},
        {"serverColor", [](const Capabilities &c) { return v(c.serverColor()); }},
        {"serverTextColor", [](const Capabilities &c) { return v(c.serverTextColor()); }},
        {"availablePushNotifications",
            [](const Capabilities &c) { return v(int(c.availablePushNotifications().toInt())); }},
        {"pushNotificationsWebSocketUrl",
            [](const Capabilities &c) { return v(c.pushNotificationsWebSocketUrl()); }},
        {"groupFoldersAvailable", [](const Capabilities &c) { return v(c.groupFoldersAvailable()); }},
        {"serverHasValidSubscription",
            [](const Capabilities &c) { return v(c.serverHasValidSubscription()); }},
        {"desktopEnterpriseChannel", [](const Capabilities &c) { return v(c.desktopEnterpriseChannel()); }},
        {"serverHasClientIntegration",
            [](const Capabilities &c) { return v(c.serverHasClientIntegration()); }},
    };
    return map;
}

// Asks ConfigFile at the time of the call. The data functions that use it run after
// initTestCase(), so the configuration directory already points at the temporary one.
QString defaultChannel()
{
    return ConfigFile().defaultUpdateChannel();
}

// What an empty document gives for every accessor.
QMap<QString, QVariant> emptyDocumentValues()
{
    QMap<QString, QVariant> values;
    // Starts with false for every accessor and then overwrites the exceptions. An accessor added
    // to the map without a line below is therefore expected to be a bool that is false. A misspelt
    // key below would add an extra row, which everyAccessor() rejects by name.
    for (const auto &name : accessors().keys())
        values.insert(name, v(false));
    // Sharing is on unless the server says otherwise: with no document at all, these two flags are
    // true while the other flags stay false.
    values["shareAPI"] = v(true);
    values["sharePublicLink"] = v(true);
    for (const auto *name : {"sharePublicLinkExpireDateDays", "shareInternalExpireDateDays",
             "shareRemoteExpireDateDays", "shareDefaultPermissions", "maxConcurrentChunkUploads",
             "serverThemingMapSize", "availablePushNotifications"})
        values[QString::fromLatin1(name)] = v(0);
    values["maxChunkSize"] = v(qint64(0));
    // The version is 1.0 even though clientSideEncryptionAvailable stays false from the loop
    // above. Once the document has an encryption section that is not enabled, the version is 0.0
    // instead; see the rows in rules_data().
    values["clientSideEncryptionVersion"] = v(1.0);
    values["supportedChecksumTypes"] = v(QList<QByteArray>());
    // SHA1 is the fallback although the list of supported types is empty, so the upload type does
    // not depend on the server naming one.
    values["preferredUploadChecksumType"] = v(QByteArray("SHA1"));
    values["uploadChecksumType"] = v(QByteArray("SHA1"));
    values["httpErrorCodesThatResetFailingChunkedUploads"] = v(QList<int>());
    for (const auto *name : {"blacklistedFiles", "forbiddenFilenames", "forbiddenFilenameCharacters",
             "forbiddenFilenameBasenames", "forbiddenFilenameExtensions"})
        values[QString::fromLatin1(name)] = v(QStringList());
    values["invalidFilenameRegex"] = v(QString());
    // A default-constructed QColor is invalid, which stands for "no colour given" and differs from
    // black.
    values["serverColor"] = v(QColor());
    values["serverTextColor"] = v(QColor());
    values["pushNotificationsWebSocketUrl"] = v(QUrl());
    values["desktopEnterpriseChannel"] = v(defaultChannel());
    return values;
}

// What the full fixture gives for every accessor.
QMap<QString, QVariant> fullDocumentValues()
{
    QMap<QString, QVariant> values;
    // Starts from true, so the fixture has to switch on every flag, including the ones that
    // enforce or disable something. A new flag accessor needs an entry in the fixture, or its
    // "full" row fails.
    for (const auto &name : accessors().keys())
        values.insert(name, v(true));
    values["sharePublicLinkExpireDateDays"] = v(7);
    values["shareInternalExpireDateDays"] = v(14);
    values["shareRemoteExpireDateDays"] = v(21);
    values["shareDefaultPermissions"] = v(31);
    values["clientSideEncryptionVersion"] = v(2.0);
    values["supportedChecksumTypes"] = v(QList<QByteArray>{"SHA256", "MD5"});
    values["preferredUploadChecksumType"] = v(QByteArray("SHA256"));
    values["uploadChecksumType"] = v(QByteArray("SHA256"));
    values["maxChunkSize"] = v(qint64(104857600));
    values["maxConcurrentChunkUploads"] = v(5);
    values["httpErrorCodesThatResetFailingChunkedUploads"] = v(QList<int>{500, 502});
    values["blacklistedFiles"] = v(QStringList{".htaccess"});
    // Differs from blacklistedFiles by one entry, so a mix-up of the two lists would show.
    values["forbiddenFilenames"] = v(QStringList{".htaccess", "desktop.ini"});
    values["forbiddenFilenameCharacters"] = v(QStringList{"<", ">"});
    values["forbiddenFilenameBasenames"] = v(QStringList{"con", "prn"});
    values["forbiddenFilenameExtensions"] = v(QStringList{".part", ".filepart"});
    // After C++ unescaping the pattern is a character class that begins with an escaped backslash,
    // followed by colon, question mark, asterisk, double quote, angle brackets and pipe.
    values["invalidFilenameRegex"] = v(QStringLiteral("[\\\\:?*\"<>|]"));
    values["serverThemingMapSize"] = v(3);
    values["serverColor"] = v(QColor(0x00, 0x67, 0x9e));
    values["serverTextColor"] = v(QColor(Qt::white));
    // The flags are compared as an integer. The "push kinds" row in rules_data() gets 3 for files
    // and activities, so 7 means those two bits and the next one, 4.
    values["availablePushNotifications"] = v(7);
    values["pushNotificationsWebSocketUrl"] = v(QUrl(QStringLiteral("wss://cloud.example.org/push/ws")));
    values["desktopEnterpriseChannel"] = v(QStringLiteral("enterprise"));
    return values;
}

// Looks the type up in the MIME database, so the result knows its parent types. The inherited-type
// row of fileActions_data() depends on that. An unknown name gives an invalid QMimeType.
QMimeType mimeType(const QString &name)
{
    return QMimeDatabase().mimeTypeForName(name);
}

// Builds one context-menu entry. The default of Undefined separates "no filter key at all" from a
// key with an empty or wrongly typed value, such as action("x", "") or action("x", 3); both kinds
// are covered in fileActions_data().
QJsonObject action(const QString &name, const QJsonValue &filters = QJsonValue(QJsonValue::Undefined))
{
    QJsonObject object{{QStringLiteral("name"), name}};
    if (!filters.isUndefined())
        object.insert(QStringLiteral("mimetype_filters"), filters);
    return object;
}

} // namespace

// Qt Test runs initTestCase() first, then each private slot once per row of the slot with the same
// name plus _data, or once if there is none. The tests build their own Capabilities objects, so
// what they share is the configuration directory and the process environment.
class TestCapabilities : public QObject
{
    Q_OBJECT

    QTemporaryDir _confDir;

private slots:
    void initTestCase()
    {
        // The child process runs this function too, before environmentOverrideChild(). Clearing
        // the variables there would wipe out the very override it was started with. In the parent
        // they must go, because a value inherited from the developer's shell would change the
        // results of the in-process rows.
        if (!TestSupport::isChildRun()) {
            // The once-per-process overrides are tested in child processes only.
            qunsetenv("HALVANE_CHUNKING_NG");
            qunsetenv("HALVANE_UPLOAD_CONFLICT_FILES");
            // This one is read at every call, and would replace the SHA1 and SHA256 results
            // expected in the tables.
            qunsetenv("HALVANE_CONTENT_CHECKSUM_TYPE");
        }
        // Keeps the test off the user's own configuration. If this check fails, Qt Test does not
        // go on to the other test functions.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
    }

    // Crosses the two documents with all accessor names. The row names carry both parts, as in
    // "empty: shareAPI" or "full: maxChunkSize", so a failure points to one accessor and one
    // document.
    void everyAccessor_data()
    {
        QTest::addColumn<QJsonObject>("document");
        QTest::addColumn<QString>("accessor");
        QTest::addColumn<QVariant>("expected");

        const auto empty = emptyDocumentValues();
        for (auto it = empty.cbegin(); it != empty.cend(); ++it)
            QTest::addRow("empty: %s", qPrintable(it.key())) << QJsonObject() << it.key() << it.value();

        // Loaded once and shared by all "full" rows. The expected values come from
        // fullDocumentValues(), so fixture and table have to be changed together.
        const auto full = CapabilitiesBuilder::fixture(QStringLiteral("full")).json();
        const auto values = fullDocumentValues();
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            QTest::addRow("full: %s", qPrintable(it.key())) << full << it.key() << it.value();
    }
    // Does the checking for rules() as well. It finds the reader by name, builds fresh
    // Capabilities from the row's document and compares the QVariant it returns, so no state
    // passes from one row to the next.
    void everyAccessor()
    {
        QFETCH(QJsonObject, document);
        QFETCH(QString, accessor);
        QFETCH(QVariant, expected);
        // QMap::value() returns an empty std::function for an unknown name, and calling that
        // throws. The check turns a misspelt accessor in a row into an ordinary failure that shows
        // the name.
        QVERIFY2(accessors().contains(accessor), qPrintable(accessor));
        const Capabilities capabilities(document.toVariantMap());
        QCOMPARE(accessors().value(accessor)(capabilities), expected);
    }

    // The column names and types must equal those of everyAccessor_data(), because rules() runs
    // that function's body and QFETCH finds its data by column name.
    void rules_data()
    {
        QTest::addColumn<QJsonObject>("document");
        QTest::addColumn<QString>("accessor");
        QTest::addColumn<QVariant>("expected");

        // Adds one row for one builder state and one accessor. Keys given to the builder are
        // paths: "files_sharing/public/enabled" is the member enabled of public inside
        // files_sharing.
        auto row = [](const char *name, const CapabilitiesBuilder &b, const char *accessor,
                       const QVariant &expected) {
            QTest::newRow(name) << b.json() << QString::fromLatin1(accessor) << expected;
        };
        using B = CapabilitiesBuilder;

        // The next four rows fix how public links depend on the sharing section. Without a public
        // section the answer is true, even with the API disabled. As soon as that section exists,
        // both the API and its own enabled flag have to be on.
        row("api disabled, no public: api", B().set("files_sharing/api_enabled", false), "shareAPI",
            v(false));
        row("api disabled, no public: link", B().set("files_sharing/api_enabled", false), "sharePublicLink",
            v(true));
        row("api disabled, public enabled: link",
            B().set("files_sharing/api_enabled", false).set("files_sharing/public/enabled", true),
            "sharePublicLink", v(false));
        // A public section that lacks enabled counts as off, whereas a missing section counts as
        // on.
        row("public without enabled", B().set("files_sharing/public/upload", true), "sharePublicLink",
            v(false));
        // Numbers sent as text are converted, so "17" reads as 17.
        row("default permissions as text", B().set("files_sharing/default_permissions", "17"),
            "shareDefaultPermissions", v(17));
        // Flags follow QVariant's conversion from text: "true" is true and "0" is false. An array
        // cannot be converted and gives false, as the third row shows.
        row("flag as string true", B().set("files_sharing/resharing", "true"), "shareResharing", v(true));
        row("flag as string 0", B().set("files_sharing/resharing", "0"), "shareResharing", v(false));
        row("flag of wrong shape", B().set("files_sharing/resharing", QJsonArray{1}), "shareResharing",
            v(false));
        // When a step of the path is a number instead of an object, the lookup ends in the default
        // and does not fail.
        row("path through a non-object", B().set("files_sharing", 3), "shareResharing", v(false));

        // The version test compares bytes with "1.0".
        for (const auto &[text, passes] : std::initializer_list<std::pair<const char *, bool>>{{"1.0", true},
                 {"1.1", true}, {"2.0", true}, {"10", true}, {"0.9", false}, {"1", false}, {"", false}}) {
            // Worked through: "10" passes because its second byte '0' (0x30) is greater than '.'
            // (0x2e). "1" fails because it is a proper prefix of "1.0" and so sorts before it.
            // "0.9" already loses at the first byte.
            QTest::addRow("chunking %s", text) << B().set("dav/chunking", QString::fromLatin1(text)).json()
                                               << QStringLiteral("chunkingNg") << v(passes);
            // File locking follows the same byte rule as chunking, so both run over one list.
            QTest::addRow("locking %s", text) << B().set("files/locking", QString::fromLatin1(text)).json()
                                              << QStringLiteral("filesLockAvailable") << v(passes);
        }
        row("bulk upload 1.0", B().set("dav/bulkupload", "1.0"), "bulkUpload", v(true));

        // Encryption versions.
        row("e2ee no version: available", B().set("end-to-end-encryption/enabled", true),
            "clientSideEncryptionAvailable", v(true));
        // Enabled without a version is treated as 1.0, the oldest version that is accepted.
        row("e2ee no version: 1.0", B().set("end-to-end-encryption/enabled", true),
            "clientSideEncryptionVersion", v(1.0));
        // Disabled wins over any version. The next row shows that a missing enabled flag counts as
        // disabled, even when the server names version 2.0.
        row("e2ee disabled: version 0", B().set("end-to-end-encryption/enabled", false),
            "clientSideEncryptionVersion", v(0.0));
        row("e2ee without enabled: version 0", B().set("end-to-end-encryption/api-version", "2.0"),
            "clientSideEncryptionVersion", v(0.0));
        // Availability and version are worked out separately, so they can disagree. "2.0.5" is
        // available, since major and minor can be read, but its version is 0.0 because the whole
        // text is not a number. "2" is the reverse: it reads as 2.0 but has no minor part, so
        // encryption is unavailable. "0.9" reads well and is merely too old.
        for (const auto &[text, available, version] :
            std::initializer_list<std::tuple<const char *, bool, double>>{{"1.0", true, 1.0},
                {"1.1", true, 1.1}, {"2.0", true, 2.0}, {"2.0.5", true, 0.0}, {"0.9", false, 0.9},
                {"2", false, 2.0}, {"1.x", false, 0.0}, {"v2.0", false, 0.0}}) {
            const auto doc = B().set("end-to-end-encryption/enabled", true)
                                 .set("end-to-end-encryption/api-version", QString::fromLatin1(text))
                                 .json();
            QTest::addRow("e2ee %s available", text)
                << doc << QStringLiteral("clientSideEncryptionAvailable") << v(available);
            QTest::addRow("e2ee %s version", text)
                << doc << QStringLiteral("clientSideEncryptionVersion") << v(version);
        }

        // Checksums.
        const auto checksums = B().set("checksums/supportedTypes", QJsonArray{"MD5", "SHA256"});
        // A list of supported types alone does not change the upload type: the preferred type
        // still falls back to SHA1, although SHA1 is not in the list.
        row("supported only: upload type stays SHA1", checksums, "uploadChecksumType", v(QByteArray("SHA1")));
        // An explicitly empty preferred type is not the same as a missing one. It skips the SHA1
        // fallback and takes the first supported type, here MD5. The builder is copied because the
        // shared base is const.
        row("empty preferred: first supported", B(checksums).set("checksums/preferredUploadType", ""),
            "uploadChecksumType", v(QByteArray("MD5")));
        // With an empty preferred type and no list to fall back on, the result is an empty byte
        // array, not SHA1.
        row("empty preferred, nothing supported", B().set("checksums/preferredUploadType", ""),
            "uploadChecksumType", v(QByteArray()));

        // Conflict files, user status, assistant.
        row("conflict files flag", B().set("uploadConflictFiles", true), "uploadConflictFiles", v(true));
        // The detail flags count only together with user_status/enabled. This row leaves that flag
        // out and the next one sets it to false; both give false.
        row("emoji needs user status", B().set("user_status/supports_emoji", true), "userStatusSupportsEmoji",
            v(false));
        row("busy needs user status",
            B().set("user_status/enabled", false).set("user_status/supports_busy", true),
            "userStatusSupportsBusy", v(false));
        // The threshold is 1.0.9, compared part by part as numbers. "1.0.10" passes because 10 is
        // greater than 9, where a byte comparison like the one for chunking would reject it. "1.0"
        // is lower than 1.0.9, and an empty version fails.
        for (const auto &[version, enabled] :
            std::initializer_list<std::pair<const char *, bool>>{{"1.0.9", true}, {"1.0.10", true},
                {"1.1", true}, {"2", true}, {"1.0", false}, {"1.0.8", false}, {"", false}}) {
            QTest::addRow("assistant %s", version)
                << B().set("assistant/enabled", true)
                       .set("assistant/version", QString::fromLatin1(version))
                       .json()
                << QStringLiteral("bvAssistantEnabled") << v(enabled);
        }
        // A sufficient version does not help when the assistant is switched off.
        row("assistant disabled", B().set("assistant/enabled", false).set("assistant/version", "2.0"),
            "bvAssistantEnabled", v(false));

        // Presence tests look at the key only.
        row("empty endpoint list", B().set("notifications/ocs-endpoints", QJsonArray()),
            "notificationsAvailable", v(true));
        // Another key in the notifications section is not enough; the endpoint key itself has to
        // be there.
        row("notifications without endpoints", B().set("notifications/push", QJsonArray()),
            "notificationsAvailable", v(false));
        // Even an empty object counts as present here, unlike client_integration further down.
        row("empty activity object", B().set("activity", QJsonObject()), "hasActivities", v(true));

        // Push kinds are matched whole and case-sensitively.
        row("push kinds", B().set("notify_push/type", QJsonArray{"files", "Files", "activities", "file"}),
            "availablePushNotifications", v(3));
        // Having a web socket address does not imply any kind of notification; the kinds come from
        // the type list alone.
        row("push without type", B().set("notify_push/endpoints/websocket", "wss://h/ws"),
            "availablePushNotifications", v(0));

        // Colours and integration.
        row("unparsable colour", B().set("theming/color", "not a colour"), "serverColor", v(QColor()));
        // The text colour is not derived from the background colour; without its own entry it
        // stays invalid.
        row("colour without text colour", B().set("theming/color", "#112233"), "serverTextColor",
            v(QColor()));
        // An empty object counts as no integration, so this accessor looks at the content and not
        // just at the key.
        row("empty client integration", B().set("client_integration", QJsonObject()),
            "serverHasClientIntegration", v(false));
        // A valid subscription that names no channel falls back to the same default as an empty
        // document.
        row("enterprise channel missing", B().set("support/hasValidSubscription", true),
            "desktopEnterpriseChannel", v(defaultChannel()));
    }
    // Runs the body of everyAccessor() on the rows of rules_data(), since QFETCH reads from the
    // test function that is currently running.
    void rules() { everyAccessor(); }

    // An empty message means that nothing may be logged. All rows describe a server whose
    // encryption ends up unavailable, and the message tells the reasons apart.
    void encryptionMessages_data()
    {
        QTest::addColumn<QJsonValue>("enabled");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("message");
        QTest::newRow("incompatible") << QJsonValue(true) << "0.9"
                                      << "Incompatible E2EE API version:";
        QTest::newRow("no minor") << QJsonValue(true) << "2"
                                  << "Didn't understand version scheme (minor), E2EE disabled";
        QTest::newRow("letter first") << QJsonValue(true) << "x1.0"
                                      << "Didn't understand version scheme (major), E2EE disabled";
        // The version 0.9 would cause a message if encryption were on, so this row shows that the
        // enabled flag is decided first.
        QTest::newRow("disabled says nothing") << QJsonValue(false) << "0.9"
                                               << "";
    }
    void encryptionMessages()
    {
        QFETCH(QJsonValue, enabled);
        QFETCH(QString, version);
        QFETCH(QString, message);
        const Capabilities capabilities(CapabilitiesBuilder()
                                            .set("end-to-end-encryption/enabled", enabled)
                                            .set("end-to-end-encryption/api-version", version)
                                            .map());
        // Starts after the Capabilities object has been built, so the messages counted below come
        // from the single accessor call that follows.
        TestSupport::LogCapture log;
        QVERIFY(!capabilities.clientSideEncryptionAvailable());
        const auto messages = log.messages("brevora.sync.server.capabilities");
        if (message.isEmpty()) {
            QVERIFY(messages.isEmpty());
        } else {
            // Exactly one message is allowed, which also makes first() on the next line valid: a
            // failing QCOMPARE returns before the list is accessed.
            QCOMPARE(messages.size(), 1);
            // Tests for a part of the text, since the rows need not give the whole message.
            QVERIFY2(messages.first().contains(message), qPrintable(messages.first()));
        }
    }

    // The server's own answer is SHA256 throughout, so each step shows what the variable does to
    // it. One object serves all steps, which proves that the variable is not remembered at
    // construction.
    void checksumTypeFromEnvironment()
    {
        const Capabilities capabilities(CapabilitiesBuilder()
                                            .set("checksums/supportedTypes", QJsonArray{"MD5", "SHA256"})
                                            .set("checksums/preferredUploadType", "SHA256")
                                            .map());
        // Set but empty is a real override here: it replaces the server's SHA256 with an empty
        // preferred type, and the upload type then falls to MD5, the first supported one.
        qputenv("HALVANE_CONTENT_CHECKSUM_TYPE", "");
        QCOMPARE(capabilities.preferredUploadChecksumType(), QByteArray());
        QCOMPARE(capabilities.uploadChecksumType(), QByteArray("MD5"));
        // Read at every call.
        qputenv("HALVANE_CONTENT_CHECKSUM_TYPE", "ADLER32");
        // The value is taken as it stands; ADLER32 is not among the server's supported types and
        // is used all the same.
        QCOMPARE(capabilities.uploadChecksumType(), QByteArray("ADLER32"));
        // Has to be removed at the end, as the environment is shared with the test functions that
        // run later in this process.
        qunsetenv("HALVANE_CONTENT_CHECKSUM_TYPE");
        QCOMPARE(capabilities.uploadChecksumType(), QByteArray("SHA256"));
    }

    // Run in a child with the variable given; the expectations come along in the environment.
    void environmentOverrideChild()
    {
        // As a private slot this also comes up in the normal run, where the TEST_ variables are
        // not set and the checks would mean nothing.
        if (!TestSupport::isChildRun())
            QSKIP("runs in a child process of environmentOverrides");
        const auto document =
            CapabilitiesBuilder()
                .set("dav/chunking", qEnvironmentVariable("TEST_SERVER_CHUNKING"))
                .set("uploadConflictFiles", qEnvironmentVariableIntValue("TEST_SERVER_CONFLICTS") == 1)
                .map();
        const Capabilities capabilities(document);
        // Both overrides are checked in each child, so a variable that wrongly affects the other
        // setting is noticed as well.
        QCOMPARE(capabilities.chunkingNg(), qEnvironmentVariableIntValue("TEST_EXPECT_CHUNKING") == 1);
        QCOMPARE(
            capabilities.uploadConflictFiles(), qEnvironmentVariableIntValue("TEST_EXPECT_CONFLICTS") == 1);
    }
    void environmentOverrides_data()
    {
        QTest::addColumn<QString>("variable");
        // The difference between null and empty matters in these rows: QString() leaves the
        // variable alone, while "" assigns an empty value on purpose.
        QTest::addColumn<QString>("value"); // null: not set
        QTest::addColumn<bool>("serverSays");
        QTest::addColumn<bool>("expected");

        QTest::newRow("chunking unset, server 1.0") << "HALVANE_CHUNKING_NG" << QString() << true << true;
        QTest::newRow("chunking 0 beats server") << "HALVANE_CHUNKING_NG"
                                                 << "0" << true << false;
        QTest::newRow("chunking 1 beats server") << "HALVANE_CHUNKING_NG"
                                                 << "1" << false << true;
        // The server refuses chunking here, so a result of false shows that the word is not taken
        // as switching it on.
        QTest::newRow("chunking word true is ignored") << "HALVANE_CHUNKING_NG"
                                                       << "true" << false << false;
        QTest::newRow("chunking 01 is ignored") << "HALVANE_CHUNKING_NG"
                                                << "01" << true << true;
        QTest::newRow("chunking empty is ignored") << "HALVANE_CHUNKING_NG"
                                                   << "" << true << true;
        QTest::newRow("conflicts unset, server true")
            << "HALVANE_UPLOAD_CONFLICT_FILES" << QString() << true << true;
        // Here the two overrides differ. Text that is not a number counts as 0 and switches
        // conflict files off against the server's true, while chunking ignores what it does not
        // recognise.
        QTest::newRow("conflicts not a number") << "HALVANE_UPLOAD_CONFLICT_FILES"
                                                << "yes" << true << false;
        QTest::newRow("conflicts 2 beats server") << "HALVANE_UPLOAD_CONFLICT_FILES"
                                                  << "2" << false << true;
        // The number is read with its base prefix, so "0x1" is 1. Any value other than 0 switches
        // the setting on, as the row with 2 shows.
        QTest::newRow("conflicts hexadecimal") << "HALVANE_UPLOAD_CONFLICT_FILES"
                                               << "0x1" << false << true;
        QTest::newRow("conflicts empty is unset") << "HALVANE_UPLOAD_CONFLICT_FILES"
                                                  << "" << true << true;
    }
    // Starts one child process per row, because a process settles each override once and could not
    // show a second value. The row is passed down as environment variables: the override itself,
    // what the server says and what to expect.
    void environmentOverrides()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(bool, serverSays);
        QFETCH(bool, expected);

        const bool isChunking = variable == QLatin1String("HALVANE_CHUNKING_NG");
        // An empty variable counts as unset for both overrides; the other one stays empty.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HALVANE_CHUNKING_NG"), QString());
        environment.insert(QStringLiteral("HALVANE_UPLOAD_CONFLICT_FILES"), QString());
        // A null value leaves the empty entry from above in place, so the "unset" rows run with an
        // empty variable.
        if (!value.isNull())
            environment.insert(variable, value);
        // "1.0" and "0.9" lie on either side of the version rule for chunking. The setting that
        // the row is not about gets a server value of off and an expectation of off, here and in
        // the next three lines.
        environment.insert(QStringLiteral("TEST_SERVER_CHUNKING"), isChunking && serverSays ? "1.0" : "0.9");
        environment.insert(QStringLiteral("TEST_SERVER_CONFLICTS"), !isChunking && serverSays ? "1" : "0");
        environment.insert(QStringLiteral("TEST_EXPECT_CHUNKING"), isChunking && expected ? "1" : "0");
        environment.insert(QStringLiteral("TEST_EXPECT_CONFLICTS"), !isChunking && expected ? "1" : "0");
        const auto result =
            TestSupport::runTestFunctionInChild(QStringLiteral("environmentOverrideChild"), environment);
        // The child's output is shown on failure, as the failing comparison happened there and not
        // in this process.
        QVERIFY2(result.passed(), qPrintable(result.output));
    }

    void fileActions_data()
    {
        QTest::addColumn<QJsonObject>("integration");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QStringList>("expected");

        // Builds the client_integration object: one member per app, each holding its actions under
        // context-menu.
        auto apps = [](std::initializer_list<std::pair<const char *, QJsonArray>> list) {
            QJsonObject object;
            for (const auto &[app, actions] : list)
                object.insert(
                    QString::fromLatin1(app), QJsonObject{{QStringLiteral("context-menu"), actions}});
            return object;
        };

        // QJsonObject keeps its members sorted by key, so "a" comes before "b" although it was
        // inserted second.
        QTest::newRow("apps in key order") << apps({{"b", {action("from b")}}, {"a", {action("from a")}}})
                                           << "text/plain" << QStringList{"from a", "from b"};
        QTest::newRow("empty filter applies to all")
            << apps({{"a", {action("x", "")}}}) << "image/png" << QStringList{"x"};
        // Splitting a lone comma leaves blank pieces, and a blank piece matches every type, just
        // like an empty filter.
        QTest::newRow("lone comma applies to all")
            << apps({{"a", {action("x", ",")}}}) << "image/png" << QStringList{"x"};
        // A filter that is not text is treated as if there were none, so the action is offered
        // more widely and not hidden.
        QTest::newRow("filter of wrong type applies to all")
            << apps({{"a", {action("x", 3)}}}) << "image/png" << QStringList{"x"};
        // Both pieces match image/png, yet the action is listed once. The space after the comma
        // shows that pieces are trimmed.
        QTest::newRow("two matching filters, one entry")
            << apps({{"a", {action("x", "image/png, png")}}}) << "image/png" << QStringList{"x"};
        // "image/" matches all types that begin with it. The row after it makes sure that the
        // empty part behind the slash is not taken for a blank piece that would match everything.
        QTest::newRow("trailing slash: its own family")
            << apps({{"a", {action("x", "image/")}}}) << "image/png" << QStringList{"x"};
        QTest::newRow("trailing slash: not every type")
            << apps({{"a", {action("x", "image/")}}}) << "text/plain" << QStringList();
        // Neither video/mp4 nor audio/ogg fits image/png, so the match can come only from the
        // blank piece between them.
        QTest::newRow("blank piece applies to all")
            << apps({{"a", {action("x", "video/mp4, ,audio/ogg")}}}) << "image/png" << QStringList{"x"};
        QTest::newRow("other type does not match")
            << apps({{"a", {action("x", "text/plain")}}}) << "image/png" << QStringList();
        // C source inherits from text/plain in the MIME database, so a filter for the parent type
        // covers it.
        QTest::newRow("inherited type matches")
            << apps({{"a", {action("x", "text/plain")}}}) << "text/x-csrc" << QStringList{"x"};
        // A piece without a slash is compared with the end of the type name, so "png" finds
        // image/png.
        QTest::newRow("suffix alone")
            << apps({{"a", {action("x", "png")}}}) << "image/png" << QStringList{"x"};
        // Matches keep the order of the list: "1" fits by type, "2" has no filter, and "3" is left
        // out because it wants image/png.
        QTest::newRow("order of matches")
            << apps({{"a", {action("1", "text/plain"), action("2"), action("3", "image/png")}}})
            << "text/plain" << QStringList{"1", "2"};
        QTest::newRow("no context menus")
            << QJsonObject{{QStringLiteral("a"), QJsonObject{{QStringLiteral("version"), 1}}}} << "text/plain"
            << QStringList();
        // An app entry of the wrong shape contributes no actions and raises no error.
        QTest::newRow("context menu not a list")
            << QJsonObject{{QStringLiteral("a"), QJsonObject{{QStringLiteral("context-menu"), 5}}}}
            << "text/plain" << QStringList();
    }
    void fileActions()
    {
        QFETCH(QJsonObject, integration);
        QFETCH(QString, mimeType);
        QFETCH(QStringList, expected);

        const Capabilities capabilities(CapabilitiesBuilder().set("client_integration", integration).map());
        QStringList names;
        // The leading :: is needed because the local string from QFETCH has the same name and
        // hides the helper function.
        for (const auto &found : capabilities.fileActionsByMimeType(::mimeType(mimeType)))
            names.append(found.value(QStringLiteral("name")).toString());
        QCOMPARE(names, expected);
    }

    // Checks the same matching on the complete document, where several actions with different
    // filters stand together. "Anything" turns up for all three types, and the other two only for
    // the type family they fit.
    void fileActionsOfTheFixture()
    {
        const Capabilities capabilities(CapabilitiesBuilder::fixture(QStringLiteral("full")).map());
        auto names = [&](const char *type) {
            QStringList result;
            for (const auto &found : capabilities.fileActionsByMimeType(mimeType(QString::fromLatin1(type))))
                result.append(found.value(QStringLiteral("name")).toString());
            return result;
        };
        // The inner parentheses keep the comma between the list entries from being taken as a
        // macro argument separator.
        QCOMPARE(names("text/markdown"), (QStringList{"Anything", "Summarize"}));
        QCOMPARE(names("image/jpeg"), (QStringList{"Describe image", "Anything"}));
        QCOMPARE(names("application/pdf"), QStringList{"Anything"});
    }

    void directEditors()
    {
        // The braces matter: with round brackets this line would declare a function instead of an
        // object.
        Capabilities capabilities{QVariantMap()};
        QCOMPARE(capabilities.getDirectEditorForMimetype(mimeType("text/markdown")), nullptr);
        // Adding null must be harmless: the lookups further down still have to work afterwards.
        capabilities.addDirectEditor(nullptr);

        auto *text = new DirectEditor(QStringLiteral("text"), QStringLiteral("Text"));
        text->addMimetype("text/markdown");
        text->addOptionalMimetype("text/plain");
        // Also registers text/markdown, so the lookup below shows that the editor added first
        // wins. Its "Text/Plain" differs from the real name in case and must not be found.
        auto *other = new DirectEditor(QStringLiteral("other"), QStringLiteral("Other"));
        other->addMimetype("text/markdown");
        other->addMimetype("Text/Plain");
        capabilities.addDirectEditor(text);
        capabilities.addDirectEditor(other);

        QCOMPARE(capabilities.getDirectEditorForMimetype(mimeType("text/markdown")), text);
        // Exact names only: no parents, no other spelling.
        QCOMPARE(capabilities.getDirectEditorForMimetype(mimeType("text/plain")), nullptr);
        // The optional types form a separate list with its own lookup: text/plain is found here
        // but not above, and text/markdown the other way round.
        QCOMPARE(capabilities.getDirectEditorForOptionalMimetype(mimeType("text/plain")), text);
        QCOMPARE(capabilities.getDirectEditorForOptionalMimetype(mimeType("text/markdown")), nullptr);
        // Lists the main types only; the optional text/plain does not appear.
        QCOMPARE(text->mimeTypes(), QList<QByteArray>{"text/markdown"});
        QCOMPARE(text->id(), QStringLiteral("text"));
        QCOMPARE(other->name(), QStringLiteral("Other"));
    }

    // Editors are shared between copies of a Capabilities value and live as long as one of them
    // lists them. The last release posts a deferred delete, so the test has to deliver such events
    // by hand, as no event loop is running.
    void directEditorsBelongToTheirValues()
    {
        // QPointer turns null when the object is destroyed, so the test can watch the lifetime
        // without touching freed memory.
        QPointer<DirectEditor> editor = new DirectEditor(QStringLiteral("text"), QStringLiteral("Text"));
        {
            Capabilities capabilities{QVariantMap()};
            capabilities.addDirectEditor(editor);
            // From here on two values list the editor. Replacing the first one must not free it;
            // leaving the block then destroys both.
            const Capabilities copy = capabilities;
            QCOMPARE(copy.getDirectEditorForMimetype(mimeType("text/plain")), nullptr);
            capabilities = Capabilities(QVariantMap());
            QVERIFY(editor); // the copy still lists it
        }
        // A replaced value frees its editors once nothing lists them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Null only after the events posted for deferred deletion have been delivered by the line
        // above.
        QVERIFY(editor.isNull());
    }
};

// Runs with a QCoreApplication and needs no display. The moc file is included below because the
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCapabilities)
#include "testcapabilities.moc"
