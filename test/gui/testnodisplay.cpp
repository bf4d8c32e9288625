// The built program in a console or over SSH, with no display and no Qt platform chosen: what
// needs no display works, and the tray program ends with one line saying why.
#include "programprocess.h"

#include <QTest>

using namespace TestSupport;

namespace {

// One run without a display; it must end by itself, never by a signal.
struct DisplaylessRun
{
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

DisplaylessRun runWithoutDisplay(ProgramEnvironment &env, const QStringList &arguments)
{
    env.removeDisplay();
    ProgramProcess process(env, arguments);
    DisplaylessRun run;
    if (!process.started())
        return run;
    run.finished = process.waitForFinished();
    run.status = process.exitStatus();
    run.exitCode = process.exitCode();
    run.out = process.standardOutput();
    run.err = process.standardError();
    return run;
}

} // namespace

class TestNoDisplay : public QObject
{
    Q_OBJECT

private slots:
    void options_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");

        QTest::newRow("--version") << QStringList{"--version"} << 0 << QByteArray("Tolvary version")
                                   << QByteArray();
        QTest::newRow("--help") << QStringList{"--help"} << 0 << QByteArray("-q --quit") << QByteArray();
        QTest::newRow("--quit with nothing running")
            << QStringList{"--quit"} << 0 << QByteArray() << QByteArray();
        QTest::newRow("a bogus option")
            << QStringList{"--bogus"} << 1 << QByteArray() << QByteArray("Unrecognized option '--bogus'");
        QTest::newRow("an override") << QStringList{"--overridelocaldir", "/srv/sync"} << 0 << QByteArray()
                                     << QByteArray();
        QTest::newRow("the tray program") << QStringList{"--background"} << 1 << QByteArray()
                                          << QByteArray("Tolvary: no display to show the program on");
    }

    // Each ends with its own status, and an error is said in plain words on standard error.
    void options()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);

        ProgramEnvironment env;
        const auto run = runWithoutDisplay(env, arguments);
        QVERIFY(run.finished);
        QVERIFY2(run.status == QProcess::NormalExit, run.err.constData());
        QVERIFY2(!run.err.contains("could not connect to display"), run.err.constData());
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.out.contains(out), run.out.constData());
        QVERIFY2(run.err.contains(err), run.err.constData());
        if (QTest::currentDataTag() == QByteArray("the tray program")) {
            // One line of its own, after whatever the log printed so far.
            QByteArrayList said;
            for (const auto &line : run.err.trimmed().split('\n')) {
                if (!line.startsWith("brevora."))
                    said << line;
            }
            QCOMPARE(said.size(), 1);
            QVERIFY(run.err.trimmed().endsWith(said.first()));
        }
    }

    // "--quit" from a console ends the program that runs on the desktop.
    void quitsTheRunningProgram()
    {
        ProgramEnvironment env;
        ProgramProcess client(env, {QStringLiteral("--background")});
        QVERIFY(client.started());
        QVERIFY(waitForPath(env.socketPath()));

        const auto run = runWithoutDisplay(env, {QStringLiteral("--quit")});
        QVERIFY(run.finished);
        QVERIFY2(run.status == QProcess::NormalExit, run.err.constData());
        QCOMPARE(run.exitCode, 0);
        QVERIFY(client.waitForFinished());
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    }
};

QTEST_GUILESS_MAIN(TestNoDisplay)
#include "testnodisplay.moc"
