// The real program and its update check: a newer release on the test server becomes one desktop
// notification shortly after start, and a build whose update address is switched off starts
// all the same.
#include "fakenotifications.h"
#include "fileserver.h"
#include "programprocess.h"
#include "updatehandler.h"

#include <QFile>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using namespace HVC::TestServer;
using namespace TestSupport;

namespace {

// Upper bound in milliseconds for the notification and for the program's exit; both waits end as
// soon as their condition holds, so its size matters only on failure.
constexpr int waitMs = scaledTimeout(30000);

// The order of the members matters: log takes its path from env, so env has to be built first, and
// process, declared last, is destroyed before the environment it runs in.
struct RunningProgram
{
    ProgramEnvironment env;
    QString log = env.path(QStringLiteral("program.log"));
    std::unique_ptr<ProgramProcess> process;

    // Has to come before quit(), which uses process unchecked.
    bool start(const QString &updateUrl)
    {
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("HALVANE_UPDATE_URL"), updateUrl);
        process = std::make_unique<ProgramProcess>(
            env, QStringList{QStringLiteral("--logfile"), log, QStringLiteral("--logflush")}, extra);
        return process->started();
    }

    // A file that cannot be opened reads as empty, so a caller looking for text simply finds it
    // missing.
    QByteArray logText() const
    {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Runs the program a second time in the same environment with --quit. That run must exit with
    // 0 before the first process is waited for; if it fails, the wait is skipped and the result is
    // false.
    bool quit()
    {
        const auto run = runProgram(env, {QStringLiteral("--quit")});
        return run.finished && run.exitCode == 0 && process->waitForFinished(waitMs);
    }
};

} // namespace

class TestUpdateAnnouncement : public QObject
{
    Q_OBJECT

private slots:
    void announcesNewerRelease()
    {
        FakeNotifications service;
        QVERIFY(service.isRegistered());
        FileServer server;
        auto updates = std::make_unique<UpdateHandler>();
        // Ownership moves to the server below, so this pointer is good only while server lives.
        UpdateHandler *handler = updates.get();
        server.addHandler(std::move(updates));
        handler->setRelease("33.0.8", "Tolvary 33.0.8", "https://releases.example/33.0.8");
        QVERIFY(server.start());

        RunningProgram program;
        QVERIFY(program.start(server.url().toString() + QStringLiteral("/updater/")));
        QTRY_COMPARE_WITH_TIMEOUT(service.calls().size(), 1, waitMs);
        const auto call = service.calls().first();
        QCOMPARE(call.summary, QStringLiteral("Update Check"));
        QVERIFY2(call.body.startsWith(QStringLiteral("New Tolvary 33.0.8 is available. Install it with your "
                                                     "system")),
            qPrintable(call.body));
        QVERIFY(call.body.contains(QStringLiteral("https://releases.example/33.0.8")));

        QCOMPARE(handler->queries().size(), 1);
        const QUrlQuery query(QString::fromLatin1(handler->queries().first()));
        QCOMPARE(query.queryItemValue(QStringLiteral("version")), QStringLiteral("33.0.7.2"));
        QCOMPARE(query.queryItemValue(QStringLiteral("platform")), QStringLiteral("linux"));
        QCOMPARE(query.queryItemValue(QStringLiteral("oem")), QStringLiteral("Tolvary"));
        QVERIFY(program.logText().contains("Client is on older version. We will update!"));
        QVERIFY(program.quit());
    }

    void switchedOffAddressStartsAnyway()
    {
        RunningProgram program;
        QVERIFY(program.start(QStringLiteral("https://./client/")));
        QVERIFY(waitForFileContaining(program.log, "Not a valid updater URL, will not do update check"));
        // The single-instance socket comes after the updater's start-up question.
        QVERIFY(waitForPath(program.env.socketPath()));
        QVERIFY(program.process->isRunning());
        QVERIFY(program.quit());
        QCOMPARE(program.process->exitCode(), 0);
    }
};

// The tested program is a process of its own, so a QCoreApplication is enough here.
QTEST_GUILESS_MAIN(TestUpdateAnnouncement)
#include "testupdateannouncement.moc"
