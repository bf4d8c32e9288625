// RemotePermissions: the server's letters with share attributes and the mount rule, and the
// journal's letter form.
#include "remotepermissions.h"

#include <QTest>

using namespace HVC;

using Properties = QMap<QString, QString>;
using Algorithm = RemotePermissions::MountedPermissionAlgorithm;

// The data table passes the algorithm through QVariant, so the enum is declared as a meta-type
// here. The macro specialises a Qt template and therefore stands outside the class.
Q_DECLARE_METATYPE(Algorithm)

class TestRemotePermissions : public QObject
{
    Q_OBJECT

private slots:
    // Each row feeds the letters, the mount rule and the WebDAV properties into one call and gives
    // the journal form expected back. The rows go from plain letters to the mount rule, then to
    // share attributes, and end with both at once.
    void fromServerString_data()
    {
        QTest::addColumn<QString>("letters");
        QTest::addColumn<Algorithm>("algorithm");
        QTest::addColumn<Properties>("properties");
        QTest::addColumn<QByteArray>("dbValue");

        const auto fromRoot = Algorithm::FromMountRootProperty;
        const auto keep = Algorithm::KeepServerLetters;
        // Wraps a JSON text as the one property share-attributes, so a row differs from its
        // neighbours in the JSON alone.
        const auto download = [](const char *json) {
            return Properties{{QStringLiteral("share-attributes"), QString::fromUtf8(json)}};
        };

        // The journal form follows a fixed order, so RGDNVW comes back as GWDNVR. Equal
        // permissions thus give equal bytes, however the server sorted its letters.
        QTest::newRow("table order, not the server's")
            << "RGDNVW" << fromRoot << Properties() << QByteArray("GWDNVR");
        // A single space marks "known, but nothing allowed". An empty value would read back as
        // null, which means that nothing is known.
        QTest::newRow("empty string is known but empty") << "" << fromRoot << Properties() << QByteArray(" ");
        QTest::newRow("unknown letters and spaces ignored")
            << "X G Z" << keep << Properties() << QByteArray("G");
        QTest::newRow("m from the server") << "m" << fromRoot << Properties() << QByteArray("m");
        // The emoji takes two UTF-16 units in a QString. Neither they nor the accented letter may
        // match a permission or end the parsing, because the W behind them still counts.
        QTest::newRow("letters beyond ascii ignored")
            << "Gé🙂W" << keep << Properties() << QByteArray("GW");

        // Under FromMountRootProperty an M turns into m when is-mount-root is absent or exactly
        // "false". Here the property is absent, so the result ends in m.
        QTest::newRow("mount: no mount-root property")
            << "SRGDNVCKM" << fromRoot << Properties() << QByteArray("GDNVCKRSm");
        QTest::newRow("mount: mount-root false")
            << "SRGDNVCKM" << fromRoot << Properties{{"is-mount-root", "false"}} << QByteArray("GDNVCKRSm");
        QTest::newRow("mount: mount-root true")
            << "SRGDNVCKM" << fromRoot << Properties{{"is-mount-root", "true"}} << QByteArray("GDNVCKRSM");
        // The comparison is case-sensitive: "False" is not the text "false", so M stays as it does
        // for "true".
        QTest::newRow("mount: mount-root False is not false")
            << "SRGDNVCKM" << fromRoot << Properties{{"is-mount-root", "False"}} << QByteArray("GDNVCKRSM");
        QTest::newRow("mount: kept letters without property")
            << "SRGDNVCKM" << keep << Properties() << QByteArray("GDNVCKRSM");
        // KeepServerLetters does not consult is-mount-root at all, so M stays even where the other
        // algorithm would turn it into m.
        QTest::newRow("mount: kept letters with false")
            << "SRGDNVCKM" << keep << Properties{{"is-mount-root", "false"}} << QByteArray("GDNVCKRSM");
        QTest::newRow("mount: no M, nothing to move") << "GD" << fromRoot << Properties() << QByteArray("GD");

        QTest::newRow("share: download false clears G")
            << "GWD" << keep << download(R"([{"scope":"permissions","key":"download","value":false}])")
            << QByteArray("WD");
        QTest::newRow("share: download true keeps G")
            << "GWD" << keep << download(R"([{"scope":"permissions","key":"download","value":true}])")
            << QByteArray("GWD");
        // The text "false" counts like the JSON boolean, and in the next row so does null. A value
        // that is present but false in this sense takes G away.
        QTest::newRow("share: string false clears G")
            << "GWD" << keep << download(R"([{"scope":"permissions","key":"download","value":"false"}])")
            << QByteArray("WD");
        QTest::newRow("share: null value clears G")
            << "GWD" << keep << download(R"([{"scope":"permissions","key":"download","value":null}])")
            << QByteArray("WD");
        // The search ends at the first entry whose scope and key match. That entry has no value,
        // so G stays, and the explicit false in the second entry is not reached.
        QTest::newRow("share: first match without value decides")
            << "GWD" << keep
            << download(R"([{"scope":"permissions","key":"download"},)"
                        R"({"scope":"permissions","key":"download","value":false}])")
            << QByteArray("GWD");
        QTest::newRow("share: first match true decides")
            << "GWD" << keep
            << download(R"([{"scope":"permissions","key":"download","value":true},)"
                        R"({"scope":"permissions","key":"download","value":false}])")
            << QByteArray("GWD");
        // The number 7 is no object and the second entry has another scope, so both are passed
        // over. The third is the first real match, and it clears G.
        QTest::newRow("share: other attributes and non-objects skipped")
            << "GWD" << keep
            << download(R"([7,{"scope":"other","key":"download","value":false},)"
                        R"({"scope":"permissions","key":"download","value":false}])")
            << QByteArray("WD");
        // JSON that cannot be parsed, or whose top level is no array, leaves the letters as the
        // server sent them.
        QTest::newRow("share: invalid json") << "GWD" << keep << download("[{not json") << QByteArray("GWD");
        QTest::newRow("share: object, not an array")
            << "GWD" << keep << download(R"({"scope":"permissions","key":"download","value":false})")
            << QByteArray("GWD");
        // Both rules act on the same letters: download false removes G, and the absent
        // is-mount-root turns M into m, so GM ends as m alone.
        QTest::newRow("share and mount together")
            << "GM" << fromRoot
            << Properties{{"share-attributes", R"([{"scope":"permissions","key":"download","value":false}])"}}
            << QByteArray("m");
    }
    void fromServerString()
    {
        QFETCH(QString, letters);
        QFETCH(Algorithm, algorithm);
        QFETCH(Properties, properties);
        QFETCH(QByteArray, dbValue);

        const auto permissions = RemotePermissions::fromServerString(letters, algorithm, properties);
        QVERIFY(!permissions.isNull());
        QCOMPARE(permissions.toDbValue(), dbValue);
        // Reading the stored form back must give an equal object. The row with no letters shows
        // why the space marker matters: without it the value would come back null.
        QCOMPARE(RemotePermissions::fromDbValue(dbValue), permissions);

        // The variant map form reads the same properties the same way.
        QMap<QString, QVariant> variants;
        for (auto it = properties.cbegin(); it != properties.cend(); ++it)
            variants.insert(it.key(), it.value());
        QCOMPARE(RemotePermissions::fromServerString(letters, algorithm, variants), permissions);
    }

    void serverBits()
    {
        // The six letters of the string set the six bits of the first loop, and the five bits of
        // the second loop must stay clear. A letter mapped to a wrong bit shows up in one of the
        // two.
        const auto permissions = RemotePermissions::fromServerString(
            QStringLiteral("RGDNVW"), Algorithm::FromMountRootProperty, Properties());
        for (const auto bit :
            {RemotePermissions::CanReshare, RemotePermissions::CanRead, RemotePermissions::CanDelete,
                RemotePermissions::CanRename, RemotePermissions::CanMove, RemotePermissions::CanWrite})
            QVERIFY(permissions.testPermission(bit));
        for (const auto bit : {RemotePermissions::CanAddFile, RemotePermissions::CanAddSubDirectories,
                 RemotePermissions::IsShared, RemotePermissions::IsMounted, RemotePermissions::IsMountedSub})
            QVERIFY(!permissions.testPermission(bit));
    }

    void fromDbValue_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("isNull");
        QTest::addColumn<QByteArray>("dbValue");
        QTest::newRow("empty is null") << QByteArray() << true << QByteArray();
        QTest::newRow("space is known without permissions") << QByteArray(" ") << false << QByteArray(" ");
        // The length is passed explicitly because a QByteArray built from a plain C string would
        // stop at the zero itself, and the parser's own stop would go untested.
        QTest::newRow("stops at a zero byte") << QByteArray("GW\0DN", 5) << false << QByteArray("GW");
        // The value is not empty, so it is not null, yet no letter comes before the zero. It is
        // therefore known without permissions, and is written back as a space.
        QTest::newRow("zero first byte gives the marker") << QByteArray("\0G", 2) << false << QByteArray(" ");
        QTest::newRow("unknown bytes ignored") << QByteArray("xGy\xffm") << false << QByteArray("Gm");
        QTest::newRow("any order") << QByteArray("mSG") << false << QByteArray("GSm");
    }
    void fromDbValue()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, isNull);
        QFETCH(QByteArray, dbValue);
        const auto permissions = RemotePermissions::fromDbValue(stored);
        QCOMPARE(permissions.isNull(), isNull);
        QCOMPARE(permissions.toDbValue(), dbValue);
    }

    void nullAndEquality()
    {
        const RemotePermissions null;
        const auto empty =
            RemotePermissions::fromServerString(QString(), Algorithm::KeepServerLetters, Properties());
        QVERIFY(null.isNull());
        QVERIFY(!empty.isNull());
        // Null and known-but-empty allow the same things but are different values, and the
        // comparison has to keep them apart.
        QVERIFY(null != empty);
        QVERIFY(null.toDbValue().isEmpty());
        QCOMPARE(RemotePermissions::fromDbValue(null.toDbValue()), null);

        // Adding a permission to a null object makes it known. Removing that permission again does
        // not bring null back: the object equals the empty one read from the server.
        RemotePermissions added;
        added.addPermission(RemotePermissions::IsShared);
        QVERIFY(!added.isNull());
        QCOMPARE(added.toString(), QStringLiteral("S"));
        added.removePermission(RemotePermissions::IsShared);
        QVERIFY(!added.isNull());
        QCOMPARE(added, empty);

        // As a meta-type: variants compare by value.
        QCOMPARE(QVariant::fromValue(empty), QVariant::fromValue(added));
        QVERIFY(QVariant::fromValue(empty) != QVariant::fromValue(null));
    }

    void debugStreamIsTheLetters()
    {
        QString text;
        // The temporary QDebug writes to the string at the end of the statement and may leave a
        // space behind, hence the trimmed() in the comparison.
        QDebug(&text) << RemotePermissions::fromDbValue("WGm");
        QCOMPARE(text.trimmed(), QStringLiteral("GWm"));
        text.clear();
        QDebug(&text) << QVariant::fromValue(RemotePermissions::fromDbValue("D"));
        // QVariant prints its own wrapping around the value, so the test looks for the letter
        // instead of comparing the whole text.
        QVERIFY2(text.contains(QLatin1String("D")), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestRemotePermissions)
#include "testremotepermissions.moc"
