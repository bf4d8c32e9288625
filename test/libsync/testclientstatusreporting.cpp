// Client status reporting: the wire names and categories, the per-account store, the front
// object, and the sender against the test server's diagnostics endpoint (what is sent, what an
// accepted, refused or lost report changes, and the once-a-day rule on an injected clock).
#include "account.h"
#include "clientstatusreporting.h"
#include "clientstatusreportingdatabase.h"
#include "clientstatusreportingnetwork.h"
#include "capabilitiesbuilder.h"
#include "configfile.h"
#include "logcapture.h"
#include "ocsdiagnosticshandler.h"
#include "serveraccount.h"
#include "temporaryconfig.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <functional>
#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using TestSupport::CapabilitiesBuilder;
using TestSupport::LogCapture;
using TestSupport::ServerAccount;

namespace {

// Used both to place faults and to count journal entries. It is anchored at both ends, and the
// query string is not part of the match: the sender's "format=json" is recorded separately.
const QString diagnosticsPattern = QStringLiteral("^/ocs/v2\\.php/apps/security_guard/diagnostics$");
constexpr quint64 hourMs = 3600ull * 1000;
constexpr quint64 dayMs = 24 * hourMs;
// 2026-12-01, a fixed "now" for the injected clock.
constexpr quint64 baseTime = 1796083200000ull;

// Derives the name from the status, as a real report would carry it, and leaves the count alone,
// because the store does the counting: one call adds one occurrence.
ClientStatusReportingRecord record(ClientStatusReportingStatus status, quint64 lastOccurrence)
{
    ClientStatusReportingRecord r;
    r.name = clientStatusstatusStringFromNumber(status);
    r.status = status;
    r.lastOccurrence = lastOccurrence;
    return r;
}

// Builds a minimal OCS reply in which just the inner status code varies. The HTTP status is chosen
// separately by the fault that sends it, so the two can disagree, for example HTTP 200 around an
// OCS 403.
QByteArray ocsBody(int statusCode)
{
    return QByteArrayLiteral("{\"ocs\":{\"meta\":{\"status\":\"x\",\"statuscode\":")
        + QByteArray::number(statusCode) + QByteArrayLiteral(",\"message\":\"\"},\"data\":[]}}");
}

} // namespace

// Rows travel from a front object or a direct store call into a per-account database file, from
// there into the sender's report, and are taken back when the server accepts it. Tests usually
// open a second store on the same file to look at the result while the sender works on its own.
// Most call the sender's slot by name instead of waiting for its timer, and inject a clock where
// the time matters.
class TestClientStatusReporting : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestSupport::TemporaryConfig> _config;
    std::unique_ptr<ServerAccount> _fixture;
    // Not owned: the server takes the handler over in init(), so the pointer is valid only until
    // cleanup() destroys the fixture. The next init() sets it anew.
    TestServer::OcsDiagnosticsHandler *_diagnostics = nullptr;

    AccountPtr account() const { return _fixture->account(); }
    TestServer::FileServer &server() { return _fixture->server(); }

    // Each call makes a new store object on the file of the given account, or of the fixture's
    // account when none is given. Several may be open on the same file at once, and what one
    // writes the others read.
    std::shared_ptr<ClientStatusReportingDatabase> openStore(const Account *forAccount = nullptr)
    {
        return std::make_shared<ClientStatusReportingDatabase>(forAccount ? forAccount : account().data());
    }

    // One attempt of the sender, as its timer makes it, waiting until the reply was handled;
    // meanwhile runs while the report is on its way.
    static void sendOnce(
        ClientStatusReportingNetwork &sender, LogCapture &log, const std::function<void()> &meanwhile = {})
    {
        // Success and failure both count as handled, so the helper also works for replies that
        // must be refused. The texts have to match the sender's log lines letter for letter,
        // including the spelling.
        const auto handled = [&log] {
            return log.count(QStringLiteral("Succesfully sent client status report"))
                + log.count(QStringLiteral("Received error when sending client status report"));
        };
        // A test may send twice with the same log. After a first attempt the count is already 1,
        // so the second has to wait for 2 instead of being satisfied by the old line.
        const int before = handled();
        // Sender and test share a thread, so the slot runs to its end inside this call. The reply
        // needs the event loop, which first turns again in the wait below; whatever meanwhile does
        // therefore falls between sending and handling.
        QVERIFY(QMetaObject::invokeMethod(&sender, "sendReportToServer"));
        if (meanwhile)
            meanwhile();
        QTRY_VERIFY_WITH_TIMEOUT(handled() > before, 20000);
    }

private slots:
    void init()
    {
        // The configuration comes first because the account's store is placed in the configuration
        // directory.
        _config = std::make_unique<TestSupport::TemporaryConfig>();
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->isValid());
        auto handler = std::make_unique<TestServer::OcsDiagnosticsHandler>();
        // The pointer has to be taken before the move, which leaves the unique_ptr empty.
        _diagnostics = handler.get();
        server().addHandler(std::move(handler));
    }

    void cleanup()
    {
        // Account and server go first, while the directory that holds their files still exists.
        _fixture.reset();
        _config.reset();
    }

    // The names are the keys the server receives, so they are pinned literally, including the
    // mixed case of the E2EE entry. The last two rows lie just outside the valid range 0 to 6, and
    // both lookups answer them with an empty value.
    void wireNames_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("category");
        QTest::newRow("case clash") << 0 << QByteArray("DownloadError.CONFLICT_CASECLASH")
                                    << QByteArray("sync_conflicts");
        QTest::newRow("invalid characters")
            << 1 << QByteArray("DownloadError.CONFLICT_INVALID_CHARACTERS") << QByteArray("sync_conflicts");
        QTest::newRow("download server error")
            << 2 << QByteArray("DownloadError.SERVER_ERROR") << QByteArray("problems");
        QTest::newRow("hydration") << 3 << QByteArray("DownloadError.VIRTUAL_FILE_HYDRATION_FAILURE")
                                   << QByteArray("problems");
        QTest::newRow("e2ee mixed case") << 4 << QByteArray("E2EeError.General") << QByteArray("e2ee_errors");
        QTest::newRow("upload server error")
            << 5 << QByteArray("UploadError.SERVER_ERROR") << QByteArray("problems");
        QTest::newRow("virus") << 6 << QByteArray("UploadResult.VIRUS_DETECTED")
                               << QByteArray("virus_detected");
        QTest::newRow("count") << 7 << QByteArray() << QByteArray();
        QTest::newRow("negative") << -1 << QByteArray() << QByteArray();
    }

    void wireNames()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, category);
        LogCapture log;
        const auto value = static_cast<ClientStatusReportingStatus>(status);
        QCOMPARE(clientStatusstatusStringFromNumber(value), name);
        QCOMPARE(ClientStatusReportingNetwork::classifyStatus(value), category);
        // An invalid value is looked up twice above, once for the name and once for the category,
        // and each lookup logs it: two lines. Valid values log none.
        QCOMPARE(log.count(QStringLiteral("Invalid status: %1").arg(status)), name.isEmpty() ? 2 : 0);
    }

    void newStoreIsOwnerOnlyAndNamedByAHash()
    {
        // A server value in the user name or URL never reaches the file name.
        account()->setDavUser(QStringLiteral("../../x/evil"));
        LogCapture log;
        const auto store = openStore();
        QVERIFY(store->isInitialized());
        // A file just created holds no hash of the wire names yet. The missing record is logged,
        // but the store still counts as initialized.
        QVERIFY(
            log.contains(QStringLiteral("Could not get status names hash. No such record: statusNamesHash")));

        const QString path = ClientStatusReportingDatabase::databasePath(account().data());
        const QFileInfo info(path);
        QCOMPARE(info.absolutePath(), QFileInfo(ConfigFile().configPath()).absolutePath());
        // Exactly twelve lowercase hex digits are allowed, so no piece of the user name set above
        // can appear in the file name.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\.userdata_[0-9a-f]{12}\\.db$"))
                     .match(info.fileName())
                     .hasMatch(),
            qPrintable(info.fileName()));
        QVERIFY(info.exists());
        // Masks out read and write for the owner, which Qt may also report as the current user's
        // bits, and requires that nothing is left. Mode 0600 leaves nothing; mode 0644 would leave
        // the read bits of group and others and fail.
        QCOMPARE(
            info.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
            QFile::Permissions());
        // Zero stands for "no report accepted yet".
        QCOMPARE(store->getLastSentReportTimestamp(), 0u);
    }

    // The name identifies a row. Three calls with the same name give one row with count 3 and the
    // time of the last call, 300, while the status stays the one the first call stored.
    void occurrencesAreCountedPerName()
    {
        const auto store = openStore();
        QVERIFY(store->setClientStatusReportingRecord(record(DownloadErrorServerError, 100)));
        auto second = record(DownloadErrorServerError, 200);
        second.status = UploadErrorServerError; // a later status for the same name is not taken
        QVERIFY(store->setClientStatusReportingRecord(second));
        QVERIFY(store->setClientStatusReportingRecord(record(DownloadErrorServerError, 300)));
        QVERIFY(store->setClientStatusReportingRecord(record(E2eeErrorGeneral, 400)));

        auto rows = store->getClientStatusReportingRecords();
        // The order in which the store returns rows is not assumed here, so they are sorted by
        // name before being addressed by index.
        std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.name < b.name; });
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).name, QByteArray("DownloadError.SERVER_ERROR"));
        QCOMPARE(rows.at(0).status, int(DownloadErrorServerError));
        QCOMPARE(rows.at(0).count, 3u);
        QCOMPARE(rows.at(0).lastOccurrence, 300u);
        QCOMPARE(rows.at(1).name, QByteArray("E2EeError.General"));
        QCOMPARE(rows.at(1).count, 1u);
    }

    // Each row breaks one condition and keeps the other values valid, so every check is tested
    // alone: a status below 0, an empty name, a time of 0.
    void invalidRecordsAreRefused_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<quint64>("lastOccurrence");
        QTest::newRow("negative status") << -1 << QByteArray("x") << quint64(5);
        QTest::newRow("empty name") << 2 << QByteArray() << quint64(5);
        QTest::newRow("no time") << 2 << QByteArray("x") << quint64(0);
    }

    void invalidRecordsAreRefused()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, name);
        QFETCH(quint64, lastOccurrence);
        const auto store = openStore();
        // The initializer follows the member order name, status, count, lastOccurrence.
        const auto result = store->setClientStatusReportingRecord({name, status, 1, lastOccurrence});
        QVERIFY(!result);
        QCOMPARE(result.error(), QStringLiteral("Invalid parameter"));
        QVERIFY(store->getClientStatusReportingRecords().isEmpty());
    }

    // The blocks close each store before the next one opens, so what is read back comes from the
    // file and not from an object still alive.
    void reopeningKeepsRowsUnlessTheNamesChanged()
    {
        {
            const auto store = openStore();
            QVERIFY(store->setClientStatusReportingRecord(record(UploadResultVirusDetected, 5)));
            store->setLastSentReportTimestamp(1234);
        }
        {
            const auto store = openStore();
            QVERIFY(store->isInitialized());
            QCOMPARE(store->getClientStatusReportingRecords().size(), 1);
            // As a store written by a build with other wire names.
            QVERIFY(store->setStatusNamesHash("0123456789abcdef0123456789abcdef"));
        }
        // On opening, the stored hash no longer matches that of the current names, so the rows are
        // discarded. The time of the last report survives, so a change of names doesn't lift the
        // once-a-day limit.
        const auto store = openStore();
        QVERIFY(store->isInitialized());
        QVERIFY(store->getClientStatusReportingRecords().isEmpty());
        QCOMPARE(store->getLastSentReportTimestamp(), 1234u);
    }

    void accountsKeepSeparateStores()
    {
        const AccountPtr other = Account::create();
        // Both accounts use the same server URL, so the URL alone can't be what separates their
        // files.
        other->setUrl(server().url());
        other->setDavUser(QStringLiteral("bob"));
        const auto mine = openStore();
        const auto theirs = openStore(other.data());
        QVERIFY(ClientStatusReportingDatabase::databasePath(account().data())
            != ClientStatusReportingDatabase::databasePath(other.data()));
        // One store gets a row, the other a timestamp. Checking both values on both sides would
        // reveal a mix-up in either direction.
        QVERIFY(mine->setClientStatusReportingRecord(record(E2eeErrorGeneral, 1)));
        theirs->setLastSentReportTimestamp(99);
        QCOMPARE(mine->getClientStatusReportingRecords().size(), 1);
        QVERIFY(theirs->getClientStatusReportingRecords().isEmpty());
        QCOMPARE(mine->getLastSentReportTimestamp(), 0u);
        QCOMPARE(theirs->getLastSentReportTimestamp(), 99u);
    }

    void columnsAreAddedOnce()
    {
        const auto store = openStore();
        QCOMPARE(store->getTableColumns(QStringLiteral("clientstatusreporting")),
            QList<QByteArray>({"name", "status", "count", "lastOccurrence"}));
        // The column is already there. That counts as success and not as an error, so callers can
        // ask for a column without looking first.
        QVERIFY(store->addColumn(QStringLiteral("clientstatusreporting"), QStringLiteral("count"),
            QStringLiteral("INTEGER"), true));
        QVERIFY(store->addColumn(QStringLiteral("clientstatusreporting"), QStringLiteral("extra"),
            QStringLiteral("INTEGER"), true));
        // The repeated call must succeed too and leave a single "extra" column, as the count below
        // confirms.
        QVERIFY(store->addColumn(QStringLiteral("clientstatusreporting"), QStringLiteral("extra"),
            QStringLiteral("INTEGER"), true));
        QCOMPARE(store->getTableColumns(QStringLiteral("clientstatusreporting")).count("extra"), 1);
    }

    // Goes through Account::reportClientStatus, as callers in the program do, and reads the
    // outcome with a store of its own.
    void frontObjectCountsThroughTheAccount()
    {
        // The account keeps a front object only while the server announces this capability, so it
        // has to be set before the first report.
        account()->setCapabilities(CapabilitiesBuilder().set("security_guard/diagnostics", true).map());
        LogCapture log;
        for (int i = 0; i < 3; ++i)
            account()->reportClientStatus(DownloadErrorConflictCaseClash);
        // 7 is one past the last valid status. It is logged and dropped, so the store still has
        // just the one row with count 3.
        account()->reportClientStatus(static_cast<ClientStatusReportingStatus>(7));
        QVERIFY(log.contains(QStringLiteral("Trying to report invalid status: 7")));

        const auto rows = openStore()->getClientStatusReportingRecords();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().name, QByteArray("DownloadError.CONFLICT_CASECLASH"));
        QCOMPARE(rows.first().count, 3u);

        // Without the capability the account drops its front object and every report.
        account()->setCapabilities(QVariantMap());
        account()->reportClientStatus(DownloadErrorConflictCaseClash);
        QCOMPARE(openStore()->getClientStatusReportingRecords().first().count, 3u);
    }

    // A directory is created at the very path of the database file, so opening it fails. The front
    // object must remain usable: it has no sender and ignores reports.
    void frontObjectWithoutAStoreDropsReports()
    {
        // Something else stands where the file belongs.
        QVERIFY(QDir().mkpath(ClientStatusReportingDatabase::databasePath(account().data())));
        LogCapture log;
        ClientStatusReporting front(account().data());
        QVERIFY(!front.isInitialized());
        QVERIFY(!front.sender());
        QVERIFY(log.contains(QStringLiteral("Could not setup client reporting, database connection error.")));
        front.reportClientStatus(UploadErrorServerError);
        // The report is dropped before the store is tried, so a missing store is logged once at
        // construction and not again for every report.
        QVERIFY(!log.contains(QStringLiteral("Could not report client status")));
    }

    // Covers the whole path with the real timer: seven occurrences over four names, one request,
    // and the rows gone afterwards.
    void tickSendsTheReport()
    {
        ClientStatusReporting front(account().data());
        QVERIFY(front.isInitialized());
        for (int i = 0; i < 3; ++i)
            front.reportClientStatus(DownloadErrorServerError);
        front.reportClientStatus(DownloadErrorConflictCaseClash);
        front.reportClientStatus(DownloadErrorConflictInvalidCharacters);
        front.reportClientStatus(DownloadErrorConflictInvalidCharacters);
        front.reportClientStatus(UploadResultVirusDetected);

        // Capturing has to start before the interval is shortened, or the success line awaited
        // further down could be missed.
        LogCapture log;
        front.sender()->setTrySendInterval(std::chrono::milliseconds(20));
        QTRY_COMPARE_WITH_TIMEOUT(_diagnostics->reports(QStringLiteral("alice")).size(), 1, 20000);
        const auto entry = server().journal().matching("PUT", diagnosticsPattern).first();
        QCOMPARE(entry.query, QByteArray("format=json"));
        QCOMPARE(entry.headers.value("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(entry.headers.value("Content-Type"), QByteArray("application/json"));

        const QJsonObject report = QJsonDocument::fromJson(entry.body).object();
        // All four categories are present even when nothing was counted for them; an unused one is
        // an empty object. QJsonObject returns its keys sorted, so the list can be compared
        // directly.
        QCOMPARE(report.keys(), QStringList({"e2ee_errors", "problems", "sync_conflicts", "virus_detected"}));
        QCOMPARE(report.value("e2ee_errors").toObject(), QJsonObject());
        // The problems category is keyed by status name, with a count for each. The conflict and
        // virus categories hold a single total instead: one case clash plus two invalid names give
        // 3 conflicts.
        const QJsonObject problems = report.value("problems").toObject();
        QCOMPARE(problems.keys(), QStringList({"DownloadError.SERVER_ERROR"}));
        QCOMPARE(problems.value("DownloadError.SERVER_ERROR").toObject().value("count").toInt(), 3);
        QVERIFY(problems.value("DownloadError.SERVER_ERROR").toObject().value("oldest").toDouble() > 0);
        QCOMPARE(report.value("sync_conflicts").toObject().value("count").toInt(), 3);
        QCOMPARE(report.value("virus_detected").toObject().value("count").toInt(), 1);

        // Accepted: the rows are gone and the time is kept, so the next tick sends nothing.
        QTRY_VERIFY(log.contains(QStringLiteral("Succesfully sent client status report")));
        const auto store = openStore();
        QVERIFY(store->getClientStatusReportingRecords().isEmpty());
        QVERIFY(store->getLastSentReportTimestamp() > 0);
        front.reportClientStatus(DownloadErrorServerError);
        // 200 ms span about ten timer intervals of 20 ms. A row is waiting the whole time, so only
        // the daily limit keeps the journal at one request.
        QTest::qWait(200);
        QCOMPARE(server().journal().count("PUT", diagnosticsPattern), 1);
    }

    void categorySummaryTakesTheLastRow()
    {
        const auto store = openStore();
        QVERIFY(store->setClientStatusReportingRecord(record(DownloadErrorConflictCaseClash, 10)));
        QVERIFY(store->setClientStatusReportingRecord(record(DownloadErrorConflictCaseClash, 11)));
        QVERIFY(store->setClientStatusReportingRecord(record(DownloadErrorConflictInvalidCharacters, 20)));
        // The sender gets its own store object on the same file, so it sees the rows written
        // through the test's store above.
        ClientStatusReportingNetwork sender(
            account().data(), QSharedPointer<ClientStatusReportingDatabase>::create(account().data()));
        const QVariantMap report = sender.prepareReport();
        const QVariantMap conflicts = report.value("sync_conflicts").toMap();
        // Occurrences are added up over the names of a category: two case clashes and one invalid
        // name make 3.
        QCOMPARE(conflicts.value("count").toInt(), 3);
        const auto rows = store->getClientStatusReportingRecords();
        QCOMPARE(conflicts.value("oldest").toULongLong(), rows.last().lastOccurrence);
        QCOMPARE(report.value("problems").toMap(), QVariantMap());
    }

    void onlyAnAcceptedReplyDeletesTheRows_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("accepted");
        const auto onDiagnostics = [] { return Fault::onPath(diagnosticsPattern); };
        // No request goes to this path, so the fault never triggers and the test server's own
        // handler answers.
        QTest::newRow("accepted") << Fault::onPath("^/nothing$") << true;
        // 100 is the success code of OCS version 1. It is accepted although the request goes to
        // the version 2 endpoint.
        QTest::newRow("ocs v1 code") << onDiagnostics().reply(200, ocsBody(100), "application/json") << true;
        QTest::newRow("connection dropped") << onDiagnostics().closeBeforeReply() << false;
        QTest::newRow("reply cut short") << onDiagnostics().closeMidBody(5) << false;
        QTest::newRow("server error") << onDiagnostics().reply(500, "boom") << false;
        QTest::newRow("forbidden") << onDiagnostics().reply(403, ocsBody(403), "application/json") << false;
        // The HTTP status alone doesn't decide: when the body carries an OCS code, that code must
        // signal success too.
        QTest::newRow("ocs refusal in a 200")
            << onDiagnostics().reply(200, ocsBody(403), "application/json") << false;
        QTest::newRow("ocs refusal in a 2xx")
            << onDiagnostics().reply(201, ocsBody(997), "application/json") << false;
        // Without an OCS status in the body the HTTP status decides, so any of these three plain
        // 2xx replies counts as accepted.
        QTest::newRow("bare 200 without ocs document")
            << onDiagnostics().reply(200, "{}", "application/json") << true;
        QTest::newRow("bare 204") << onDiagnostics().reply(204, "") << true;
        QTest::newRow("bare 200 with a page") << onDiagnostics().reply(200, "done", "text/plain") << true;
    }

    void onlyAnAcceptedReplyDeletesTheRows()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, accepted);
        server().faults().add(fault);
        const auto store = openStore();
        QVERIFY(store->setClientStatusReportingRecord(record(UploadErrorServerError, 5)));
        ClientStatusReportingNetwork sender(
            account().data(), QSharedPointer<ClientStatusReportingDatabase>::create(account().data()));
        // A fixed clock makes the stored time predictable, so it can be compared exactly below.
        sender.setClock([] { return baseTime; });

        LogCapture log;
        sendOnce(sender, log);
        QVERIFY(server().journal().count("PUT", diagnosticsPattern) >= 1);
        QCOMPARE(store->getClientStatusReportingRecords().isEmpty(), accepted);
        // A refused or lost report leaves the time at 0. The daily limit thus counts from the last
        // accepted report, and the second attempt below goes out although the clock hasn't moved.
        QCOMPARE(store->getLastSentReportTimestamp(), accepted ? baseTime : 0u);
        if (!accepted) {
            // The same report goes out again at the next attempt, and the server takes it then
            // (a reply cut short may have reached the server's handler already: sent twice, lost never).
            server().faults().clear();
            sendOnce(sender, log);
            const auto reports = _diagnostics->reports(QStringLiteral("alice"));
            QVERIFY(!reports.isEmpty());
            QVERIFY(reports.last().value("problems").toObject().contains("UploadError.SERVER_ERROR"));
            QVERIFY(store->getClientStatusReportingRecords().isEmpty());
        }
    }

    // What occurs while a report is on its way was not in it: the accepted reply takes back only
    // what it carried, and the rest goes with the next report.
    void occurrencesDuringTheReportStay()
    {
        const auto store = openStore();
        QVERIFY(store->setClientStatusReportingRecord(record(UploadErrorServerError, 5)));
        QVERIFY(store->setClientStatusReportingRecord(record(UploadErrorServerError, 6)));
        QVERIFY(store->setClientStatusReportingRecord(record(E2eeErrorGeneral, 6)));
        ClientStatusReportingNetwork sender(
            account().data(), QSharedPointer<ClientStatusReportingDatabase>::create(account().data()));
        sender.setClock([] { return baseTime; });

        LogCapture log;
        // Runs after the report was built and before its reply is handled: one more occurrence of
        // a name already in the report, and one of a name that isn't in it.
        sendOnce(sender, log, [&store] {
            QVERIFY(store->setClientStatusReportingRecord(record(UploadErrorServerError, 7)));
            QVERIFY(store->setClientStatusReportingRecord(record(DownloadErrorServerError, 8)));
        });
        const auto reports = _diagnostics->reports(QStringLiteral("alice"));
        QCOMPARE(reports.size(), 1);
        const auto problems = reports.first().value("problems").toObject();
        QCOMPARE(problems.value("UploadError.SERVER_ERROR").toObject().value("count").toInt(), 2);
        QVERIFY(!problems.contains("DownloadError.SERVER_ERROR"));

        // Acceptance subtracts what was reported. The upload error was reported with 2 and stands
        // at 3 by then, so 1 stays; the E2EE error goes from 1 to 0 and its row disappears; the
        // download error was not reported and keeps its 1.
        QMap<QByteArray, quint64> left;
        for (const auto &row : store->getClientStatusReportingRecords())
            left.insert(row.name, row.count);
        const QMap<QByteArray, quint64> expected{
            {clientStatusstatusStringFromNumber(UploadErrorServerError), 1},
            {clientStatusstatusStringFromNumber(DownloadErrorServerError), 1},
        };
        QCOMPARE(left, expected);
        QCOMPARE(store->getLastSentReportTimestamp(), baseTime);
    }

    void atMostOneAcceptedReportADay_data()
    {
        QTest::addColumn<qint64>("offsetMs");
        QTest::addColumn<bool>("sent");
        QTest::newRow("23 hours later") << qint64(23 * hourMs) << false;
        // The limit is inclusive: exactly 86,400,000 ms after the last accepted report the next
        // one is due.
        QTest::newRow("24 hours later") << qint64(dayMs) << true;
        // The last accepted report now seems to lie in the future. That counts as due, so a
        // corrected clock can't hold reports back until it catches up.
        QTest::newRow("clock set back") << -qint64(hourMs) << true;
    }

    void atMostOneAcceptedReportADay()
    {
        QFETCH(qint64, offsetMs);
        QFETCH(bool, sent);
        const auto store = openStore();
        quint64 now = baseTime;
        ClientStatusReportingNetwork sender(
            account().data(), QSharedPointer<ClientStatusReportingDatabase>::create(account().data()));
        // The clock reads the variable by reference, so assigning to now later moves the sender's
        // time.
        sender.setClock([&now] { return now; });
        // The lines about skipped reports are logged at debug level, which has to be enabled for
        // this category.
        LogCapture log(QStringLiteral("brevora.sync.clientstatusreportingnetwork.debug=true"));

        // No rows: nothing to send.
        QVERIFY(QMetaObject::invokeMethod(&sender, "sendReportToServer"));
        QVERIFY(log.contains(
            QStringLiteral("Skipped sending client status report because no records are queued")));

        QVERIFY(store->setClientStatusReportingRecord(record(E2eeErrorGeneral, 5)));
        sendOnce(sender, log);
        QCOMPARE(store->getLastSentReportTimestamp(), baseTime);

        QVERIFY(store->setClientStatusReportingRecord(record(E2eeErrorGeneral, 6)));
        // A negative offset wraps when converted to unsigned, and the addition wraps back: one
        // hour less gives baseTime minus 3,600,000.
        now = baseTime + quint64(offsetMs);
        if (sent) {
            sendOnce(sender, log);
        } else {
            // Skipping is decided inside the call, without a request, so the log can be checked at
            // once and no wait is needed.
            QVERIFY(QMetaObject::invokeMethod(&sender, "sendReportToServer"));
            QVERIFY(log.contains(
                QStringLiteral("Skipped sending client status report because interval is not met")));
        }
        QCOMPARE(server().journal().count("PUT", diagnosticsPattern), sent ? 2 : 1);
        // A skipped report must not lose its row; it stays queued for a later attempt.
        QCOMPARE(store->getClientStatusReportingRecords().isEmpty(), sent);
    }

    void replyAfterTheSenderIsGoneIsDropped()
    {
        // The delay keeps the reply back until the sender has been destroyed at the end of the
        // block below.
        server().faults().add(Fault::onPath(diagnosticsPattern).once().delay(300));
        const auto store = openStore();
        QVERIFY(store->setClientStatusReportingRecord(record(UploadErrorServerError, 5)));
        {
            ClientStatusReportingNetwork sender(
                account().data(), QSharedPointer<ClientStatusReportingDatabase>::create(account().data()));
            QVERIFY(QMetaObject::invokeMethod(&sender, "sendReportToServer"));
        }
        QTRY_COMPARE(server().journal().count("PUT", diagnosticsPattern), 1);
        // The request outlives its sender: the server still receives it and answers with 200.
        QTRY_COMPARE_WITH_TIMEOUT(server().journal().last().status, 200, 10000);
        // Lets the late reply reach the client, where it must neither touch the destroyed sender
        // nor change the store.
        QTest::qWait(100);
        // Nobody was left to record the acceptance, so the row stays and the time remains 0. The
        // next sender will report the same occurrence again instead of losing it.
        QCOMPARE(store->getClientStatusReportingRecords().size(), 1);
        QCOMPARE(store->getLastSentReportTimestamp(), 0u);
    }
};

QTEST_GUILESS_MAIN(TestClientStatusReporting)
#include "testclientstatusreporting.moc"
