// Window tests fail on a warning of the program's own QML, in the test function that was running;
// warnings of QML elsewhere pass. The warnings are provoked in a child run of this very test.
#include "timeouts.h"
#include "windowtest.h"

#include "tray/svgimageprovider.h"

#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>

namespace {

// Set only in the environment of the child process. provoke() skips itself while it is empty, so
// an ordinary run of this executable never makes the warnings on purpose.
const char provokeVariable[] = "TOLVARY_PROVOKE_QML_WARNING";

} // namespace

class TestQmlWarnings : public QObject
{
    Q_OBJECT

private slots:
    // Each row name is passed to the child as a data tag, so it must match a row of provoke_data()
    // exactly.
    void warningFailsTheTest_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("fails");
        QTest::newRow("type error") << QStringLiteral("type error") << true;
        QTest::newRow("binding loop") << QStringLiteral("binding loop") << true;
        QTest::newRow("missing icon") << QStringLiteral("missing icon") << true;
        // Uses the same faulty QML as "type error" and differs only in its URL, so the pair shows
        // that the URL decides whether a warning counts.
        QTest::newRow("foreign QML") << QStringLiteral("foreign QML") << false;
        QTest::newRow("quiet") << QStringLiteral("quiet") << false;
    }
    // Starts this executable again for one row of provoke() and judges it by exit code and output,
    // since a test function can't survive its own expected failure.
    void warningFailsTheTest()
    {
        QFETCH(QString, row);
        QFETCH(bool, fails);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(provokeVariable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        // Puts standard error into the same stream as standard output, so that readAll() below
        // returns both.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // For the first row the argument is "provoke:type error". It goes as one list element, so
        // the space needs no quoting.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("provoke:") + row});
        QVERIFY(child.waitForFinished(TestSupport::scaledTimeout(120000)));
        const QString output = QString::fromUtf8(child.readAll());
        // Qt Test's exit code depends on the number of failures, so only zero or non-zero is
        // compared.
        QCOMPARE(child.exitCode() != 0, fails);
        if (fails) {
            const QString line =
                QStringLiteral("FAIL!  : TestQmlWarnings::provoke(%1) A warning of the program's own QML")
                    .arg(row);
            // A non-zero exit could have another cause; this line ties the failure to provoke(),
            // to the row and to the QML warning.
            QVERIFY2(output.contains(line), qPrintable(output));
        }
    }

    // Only in the child: each row makes one kind of warning.
    void provoke_data()
    {
        QTest::addColumn<QByteArray>("qml");
        QTest::addColumn<QString>("url");
        // Only serves as the URL given to setData() along with the text; the QML itself comes from
        // the row.
        const QString own = QStringLiteral("qrc:/qml/src/gui/tray/Provoke.qml");
        QTest::newRow("type error") << QByteArray("import QtQuick\nItem { property var none: null\n"
                                                  "Component.onCompleted: console.log(none.field) }")
                                    << own;
        // Width needs height + 1 and height needs width + 1, so no pair of values satisfies both
        // bindings.
        QTest::newRow("binding loop")
            << QByteArray("import QtQuick\nItem { width: height + 1; height: width + 1 }") << own;
        QTest::newRow("missing icon")
            << QByteArray("import QtQuick\nImage { "
                          "source: \"image://svgimage-custom-color/no-such-icon.svg/black\" }")
            << own;
        QTest::newRow("foreign QML") << QByteArray("import QtQuick\nItem { property var none: null\n"
                                                   "Component.onCompleted: console.log(none.field) }")
                                     << QStringLiteral("qrc:/elsewhere/Provoke.qml");
        QTest::newRow("quiet") << QByteArray("import QtQuick\nItem { width: 10 }") << own;
    }
    void provoke()
    {
        if (qEnvironmentVariableIsEmpty(provokeVariable))
            QSKIP("run by warningFailsTheTest");
        QFETCH(QByteArray, qml);
        QFETCH(QString, url);
        // Declared before the component and the object, so it is destroyed after both. It also
        // takes ownership of the image provider.
        QQmlEngine engine;
        engine.addImageProvider(QStringLiteral("svgimage-custom-color"), new HVC::Ui::SvgImageProvider);
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(url));
        // create() returns null if the QML doesn't compile, and the caller owns the object
        // otherwise.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        // Keeps the event loop running inside this function, so that a warning that comes after
        // creation is still counted against this row.
        QTest::qWait(100);
    }
};

TOLVARY_WINDOW_TEST_MAIN(TestQmlWarnings)
#include "testqmlwarnings.moc"
