// The mnemonic's word list against python3-mnemonic's, and draws from injected random bytes.
#include "clientsideencryption.h"
#include "logcapture.h"
#include "wordlist.h"

#include <QFile>
#include <QSet>
#include <QTest>

using namespace HVC;

namespace {
// Checks the word list against an independent copy and then the drawing of words and numbers, with
// the random source replaced where exact results matter. ScriptedRandom installs a source that
// plays back prepared bytes and counts the requests, and draw builds one such 8-byte entry. The
// source is global to EncryptionHelper, so a scripted one must be gone before a test draws real
// random words.
const QString OracleList = QStringLiteral("/usr/lib/python3/dist-packages/mnemonic/wordlist/english.txt");

// Hands out the given 8-byte draws in turn, then fails; counts the draws asked for.
struct ScriptedRandom
{
    explicit ScriptedRandom(QList<QByteArray> draws)
    {
        // The installed function shares ownership of the draws and the counter, so both stay valid
        // for as long as any copy of it exists.
        auto remaining = std::make_shared<QList<QByteArray>>(std::move(draws));
        auto count = _asked;
        EncryptionHelper::setRandomSource([remaining, count](unsigned char *buffer, int size) {
            // Counted before the check, so refused requests count too. A request of another size
            // than the next draw is refused.
            ++*count;
            if (remaining->isEmpty() || remaining->first().size() != size)
                return false;
            const auto draw = remaining->takeFirst();
            std::copy(draw.cbegin(), draw.cend(), buffer);
            return true;
        });
    }
    ~ScriptedRandom() { EncryptionHelper::setRandomSource({}); }
    int asked() const { return *_asked; }

private:
    std::shared_ptr<int> _asked = std::make_shared<int>(0);
};

// The low four bytes come last: draw("000007ff") gives 00 00 00 00 00 00 07 FF.
QByteArray draw(const char *hexLowFour, const char *hexHighFour = "00000000")
{
    return QByteArray::fromHex(hexHighFour) + QByteArray::fromHex(hexLowFour);
}
}

class TestEncryptionWordList : public QObject
{
    Q_OBJECT

private slots:
    void listEqualsPythonMnemonics()
    {
        QFile oracle(OracleList);
        QVERIFY2(oracle.open(QIODevice::ReadOnly), "python3-mnemonic is missing");
        const auto expected =
            QString::fromLatin1(oracle.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(expected.size(), 2048);
        QCOMPARE(WordList::allWords(), expected);
    }

    void drawsReadTheLowBitsOfTheLastFourBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("word");
        // With 2048 words only the low 11 bits matter: 0x7FF is 2047, the last word, and 0x800
        // wraps round to 0, the first.
        QTest::newRow("00 00 07 FF") << draw("000007ff") << QStringLiteral("zoo");
        QTest::newRow("00 00 08 00") << draw("00000800") << QStringLiteral("abandon");
        QTest::newRow("FF FF F8 00") << draw("fffff800") << QStringLiteral("abandon");
        QTest::newRow("first four bytes ignored") << draw("000007ff", "ffffffff") << QStringLiteral("zoo");
    }

    void drawsReadTheLowBitsOfTheLastFourBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, word);
        ScriptedRandom random({bytes});
        QCOMPARE(WordList::getRandomWords(1), QStringList{word});
    }

    void repeatedWordsAreDrawnAgain()
    {
        ScriptedRandom random({draw("00000005"), draw("00000005"), draw("00000007")});
        const auto all = WordList::allWords();
        // Draws 5, 5 and 7 give two words from three requests, as the repeated 5 is thrown away.
        QCOMPARE(WordList::getRandomWords(2), (QStringList{all[5], all[7]}));
        QCOMPARE(random.asked(), 3);
    }

    // A failing source used to keep the draw going for ever.
    void failingSourceGivesNoWords()
    {
        TestSupport::LogCapture capture;
        // One good draw comes before the failure, so the test also shows that a partial result is
        // not handed out.
        ScriptedRandom random({draw("00000001")});
        QVERIFY(WordList::getRandomWords(12).isEmpty());
        QVERIFY(capture.contains(QStringLiteral("No words drawn")));
        QCOMPARE(WordList::getRandomNumber(10), -1);
    }

    void sourceThatRepeatsItselfEnds()
    {
        EncryptionHelper::setRandomSource([](unsigned char *buffer, int size) {
            std::fill(buffer, buffer + size, 0);
            return true;
        });
        // The first zero draw gives a word and the rest only repeat it, so the retries must have a
        // limit.
        QVERIFY(WordList::getRandomWords(2).isEmpty());
        EncryptionHelper::setRandomSource({});
    }

    void counts()
    {
        {
            // The inner block removes the scripted source before the real draws that follow.
            ScriptedRandom random({});
            QVERIFY(WordList::getRandomWords(0).isEmpty());
            QCOMPARE(random.asked(), 0);
        }
        const auto twelve = WordList::getRandomWords(12);
        QCOMPARE(twelve.size(), 12);
        QCOMPARE(QSet<QString>(twelve.cbegin(), twelve.cend()).size(), 12);
        const auto all = WordList::allWords();
        for (const auto &word : twelve)
            QVERIFY(all.contains(word));
        // Asking for all 2048 words must give each exactly once; 2049 distinct words cannot exist.
        auto everything = WordList::getRandomWords(2048);
        everything.sort();
        QCOMPARE(everything, all);
        QVERIFY(WordList::getRandomWords(2049).isEmpty());
        QVERIFY(WordList::getRandomWords(-1).isEmpty());
    }

    void numberAndUnifiedString()
    {
        {
            ScriptedRandom random({draw("0000000b")});
            // 0x0B is 11, and 11 modulo 10 is 1.
            QCOMPARE(WordList::getRandomNumber(10), 1);
        }
        QCOMPARE(WordList::getRandomNumber(0), -1);
        QCOMPARE(
            WordList::getUnifiedString({QStringLiteral("ab"), QStringLiteral("cd")}), QStringLiteral("abcd"));
        QCOMPARE(WordList::getUnifiedString({}), QString());
    }
};

QTEST_GUILESS_MAIN(TestEncryptionWordList)
#include "testencryptionwordlist.moc"
