// Checksum headers: building, parsing, canonical type names and the choice from a server's list.
#include "checksums.h"

#include <QTest>

using namespace HVC;

// Tests the functions that work on checksum text alone, so no files or event loop are needed. Each
// test function runs once per row of the table built by its _data twin. Together they cover a
// header's way from a server's list through choosing and parsing to comparing, and the spelling
// rules on that way: types are matched without regard to case and returned as the table writes
// them. The comparing functions are called with the arguments both ways round, since their answer
// must not depend on the order.
class TestChecksumHeader : public QObject
{
    Q_OBJECT

private slots:
    void findBestChecksum_data()
    {
        QTest::addColumn<QByteArray>("offered");
        QTest::addColumn<QByteArray>("best");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        // The choice goes by the strength of the type and not by position: SHA1 stands in the
        // middle here and still wins.
        QTest::newRow("sha1 beats md5 and adler")
            << QByteArray("MD5:aa SHA1:bb ADLER32:cc") << QByteArray("SHA1:bb");
        QTest::newRow("sha3 beats everything, wherever it stands")
            << QByteArray("SHA256:aa SHA1:bb SHA3-256:cc") << QByteArray("SHA3-256:cc");
        QTest::newRow("sha256 over md5") << QByteArray("md5:aa sha256:bb") << QByteArray("SHA256:bb");
        // Whatever case the server writes, the header comes back as the table spells it.
        QTest::newRow("lower-case type") << QByteArray("sha1:bb") << QByteArray("SHA1:bb");
        // Both halves are normalised, each in its own way: the type takes the table's spelling,
        // the digest becomes lower case.
        QTest::newRow("upper-case adler") << QByteArray("ADLER32:62C0215") << QByteArray("Adler32:62c0215");
        QTest::newRow("upper-case digest") << QByteArray("MD5:ABCDEF") << QByteArray("MD5:abcdef");
        // The value stops at the "<", so a list cut out of an XML reply may still carry its
        // closing tag.
        QTest::newRow("closing tag") << QByteArray("SHA1:bb</checksum>") << QByteArray("SHA1:bb");
        QTest::newRow("closing tag before a space")
            << QByteArray("SHA1:bb</oc:checksum> x") << QByteArray("SHA1:bb");
        QTest::newRow("last entry") << QByteArray("MD5:aa SHA1:bb") << QByteArray("SHA1:bb");
        // SHA1 ranks above MD5 but has no value here, so it is passed over and the next best entry
        // is taken.
        QTest::newRow("empty value falls back") << QByteArray("SHA1: MD5:aa") << QByteArray("MD5:aa");
        QTest::newRow("nothing known") << QByteArray("CRC32:aa XXH64:bb") << QByteArray();
    }
    void findBestChecksum()
    {
        QFETCH(QByteArray, offered);
        QFETCH(QByteArray, best);
        // The warning belongs to a list that offers something but nothing usable. An empty list
        // gives an empty result silently, and announcing a warning for it would fail the row.
        if (!offered.isEmpty() && best.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to parse"));
        QCOMPARE(HVC::findBestChecksum(offered), best);
    }

    void parseChecksumHeader_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("checksum");
        // Outputs start as "old" so an untouched output shows.
        QTest::newRow("plain") << QByteArray("SHA1:abc") << true << QByteArray("SHA1") << QByteArray("abc");
        // The split is at the first colon, so any later one belongs to the checksum.
        QTest::newRow("two colons") << QByteArray("MD5:a:b") << true << QByteArray("MD5")
                                    << QByteArray("a:b");
        // An empty header counts as parsed and overwrites both outputs with empty values, unlike a
        // header without a colon, which leaves them alone.
        QTest::newRow("empty clears") << QByteArray() << true << QByteArray() << QByteArray();
        QTest::newRow("no colon") << QByteArray("SHA1abc") << false << QByteArray("old") << QByteArray("old");
        // Parsing only splits the text and does not judge the type, so an empty type is accepted
        // here.
        QTest::newRow("empty type") << QByteArray(":abc") << true << QByteArray() << QByteArray("abc");
    }
    void parseChecksumHeader()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, ok);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, checksum);
        QByteArray gotType = "old";
        QByteArray gotChecksum = "old";
        QCOMPARE(HVC::parseChecksumHeader(header, &gotType, &gotChecksum), ok);
        QCOMPARE(gotType, type);
        QCOMPARE(gotChecksum, checksum);
        // The shorter function has no success flag: a header that cannot be parsed yields an empty
        // type, just as an empty header does.
        QCOMPARE(parseChecksumHeaderType(header), ok ? type : QByteArray());
    }

    // Both halves are required. If either is missing the result is an empty header, never a lone
    // "MD5:" or ":abc".
    void makeChecksumHeader_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("checksum");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("both") << QByteArray("MD5") << QByteArray("abc") << QByteArray("MD5:abc");
        QTest::newRow("no type") << QByteArray() << QByteArray("abc") << QByteArray();
        QTest::newRow("no checksum") << QByteArray("MD5") << QByteArray() << QByteArray();
    }
    void makeChecksumHeader()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, checksum);
        QFETCH(QByteArray, header);
        QCOMPARE(HVC::makeChecksumHeader(type, checksum), header);
    }

    void canonicalChecksumType_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("canonical");
        QTest::newRow("adler upper") << QByteArray("ADLER32") << QByteArray("Adler32");
        QTest::newRow("sha3 lower") << QByteArray("sha3-256") << QByteArray("SHA3-256");
        QTest::newRow("exact") << QByteArray("MD5") << QByteArray("MD5");
        // An empty result is the sign for a type the table does not have, which callers can test
        // with isEmpty().
        QTest::newRow("unknown") << QByteArray("CRC32") << QByteArray();
        // The whole name has to match: "SHA" is the beginning of several known types but is none
        // of them.
        QTest::newRow("prefix only") << QByteArray("SHA") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void canonicalChecksumType()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, canonical);
        QCOMPARE(HVC::canonicalChecksumType(type), canonical);
    }

    void sameChecksumType_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("server and table spelling") << QByteArray("ADLER32") << QByteArray("Adler32") << true;
        QTest::newRow("lower case") << QByteArray("sha1") << QByteArray("SHA1") << true;
        QTest::newRow("other type") << QByteArray("SHA1") << QByteArray("MD5") << false;
        QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
        QTest::newRow("one empty") << QByteArray("SHA1") << QByteArray() << false;
        // Two types the table does not know are not the same merely because neither is known.
        QTest::newRow("two unknown types") << QByteArray("CRC32") << QByteArray("XXH64") << false;
        // Types outside the table are still equal when their bytes are. Comparing only the
        // canonical names would not do, as those are empty for both CRC32 and XXH64 and would make
        // the row above true.
        QTest::newRow("one unknown type, same bytes") << QByteArray("CRC32") << QByteArray("CRC32") << true;
    }
    void sameChecksumType()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, same);
        QCOMPARE(HVC::sameChecksumType(a, b), same);
        QCOMPARE(HVC::sameChecksumType(b, a), same);
    }

    // Checksums are hexadecimal numbers: case and leading zeros do not change the value.
    void checksumsCompareAsValues_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("case") << QByteArray("ABCDEF01") << QByteArray("abcdef01") << true;
        QTest::newRow("other digit") << QByteArray("abcdef01") << QByteArray("abcdef02") << false;
        // The extra digit is at the end, so the values differ: 0xabc is 2748 and 0xabcd is 43981.
        QTest::newRow("one digit more") << QByteArray("abc") << QByteArray("abcd") << false;
        // Adler-32 is a 32-bit number: some write it padded to eight digits, the calculator drops
        // the leading zero. Both spell 0x28e014b.
        QTest::newRow("padded Adler-32") << QByteArray("028e014b") << QByteArray("28e014b") << true;
        QTest::newRow("zero and zeros") << QByteArray("0") << QByteArray("00000000") << true;
        // Only leading zeros are free. One at the end multiplies the value by sixteen.
        QTest::newRow("a zero moved") << QByteArray("28e014b") << QByteArray("28e014b0") << false;
        // A checksum of zero is a value, an empty string is no checksum at all, so stripping zeros
        // must not make the two equal.
        QTest::newRow("zero and none") << QByteArray("0") << QByteArray() << false;
    }
    void checksumsCompareAsValues()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, same);
        QCOMPARE(checksumsEqual(a, b), same);
        QCOMPARE(checksumsEqual(b, a), same);
    }

    // A header is equal to another when the types agree as in sameChecksumType and the digests
    // agree as values.
    void checksumHeadersCompareAsValues_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("server's padded form")
            << QByteArray("ADLER32:028e014b") << QByteArray("Adler32:28e014b") << true;
        // The same digits under another type say nothing about the content, so the type is
        // decisive here.
        QTest::newRow("other type, same digits")
            << QByteArray("MD5:28e014b") << QByteArray("Adler32:28e014b") << false;
        QTest::newRow("other value") << QByteArray("SHA1:0a") << QByteArray("SHA1:0b") << false;
        // Two absent headers count as equal, while a header that is present but lacks its colon or
        // value equals nothing, as the last two rows show.
        QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
        QTest::newRow("one empty") << QByteArray("SHA1:0a") << QByteArray() << false;
        QTest::newRow("no colon") << QByteArray("SHA1") << QByteArray("SHA1:") << false;
        // The types agree, but without a value there is nothing to compare, so even two such
        // headers are unequal.
        QTest::newRow("no value") << QByteArray("SHA1:") << QByteArray("sha1:") << false;
    }
    void checksumHeadersCompareAsValues()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, same);
        QCOMPARE(checksumHeadersEqual(a, b), same);
        QCOMPARE(checksumHeadersEqual(b, a), same);
    }

    void sha256OfData()
    {
        // echo -n hello | sha256sum
        QCOMPARE(calcSha256("hello"),
            QByteArray("2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"));
        // Empty data gives an empty result here and not the SHA-256 digest that the algorithm
        // defines for no input.
        QCOMPARE(calcSha256(QByteArray()), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestChecksumHeader)
#include "testchecksumheader.moc"
