// Keychain jobs against the real Secret Service of the test session: one entry per value,
// missing entries, empty writes, the blocking and the asynchronous forms, self-deletion, and the
// keys of jobs bound to an account.
#include "account.h"
#include "keychainchunk.h"
#include "keychainentries.h"
#include "keychainrefusal.h"
#include "logcapture.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace HVC;

namespace {

// Tests run in parallel against one keyring: every key is this run's own.
QString uniqueKey(const char *name)
{
    return QStringLiteral("test-keychainchunk-%1-%2")
        .arg(QLatin1String(name))
        .arg(QRandomGenerator::global()->generate64(), 0, 16);
}

bool writeEntry(const QString &key, const QByteArray &data)
{
    KeychainChunk::WriteJob job(key, data);
    job.setAutoDelete(false);
    return job.exec();
}

void deleteEntry(const QString &key)
{
    KeychainChunk::DeleteJob job(key);
    job.setAutoDelete(false);
    job.exec();
}

// An account of its own server URL, so parallel runs never share its entries.
AccountPtr makeAccount()
{
    auto account = Account::create();
    account->setUrl(QUrl(QStringLiteral("https://%1.example.test/cloud")
                             .arg(QRandomGenerator::global()->generate64(), 0, 16)));
    account->setId(QStringLiteral("7"));
    return account;
}

} // namespace

class TestKeychainChunk : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("text") << QByteArray("password");
        QTest::newRow("utf-8") << QString::fromUtf8("pässwörd €").toUtf8();
        QTest::newRow("binary with zero bytes") << QByteArray("\0\1\2\xff\0", 5);
        // Far beyond any per-entry limit another keychain may have: still one entry here.
        QTest::newRow("large") << QByteArray(64 * 1024, 'k');
    }
    void roundTrip()
    {
        QFETCH(QByteArray, data);
        const auto key = uniqueKey("roundtrip");
        QVERIFY(writeEntry(key, data));

        KeychainChunk::ReadJob read(key);
        read.setAutoDelete(false);
        QVERIFY(read.exec());
        QCOMPARE(read.error(), QKeychain::NoError);
        QCOMPARE(read.binaryData(), data);
        QCOMPARE(read.textData(), QString::fromUtf8(data));

        // Exactly one entry: nothing under the first numbered name.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Unable to read .* chunk 0")));
        KeychainChunk::ReadJob second(key + QStringLiteral(".1"));
        second.setAutoDelete(false);
        QVERIFY(!second.exec());
        QCOMPARE(second.error(), QKeychain::EntryNotFound);

        deleteEntry(key);
    }

    void readingAMissingEntry()
    {
        const auto key = uniqueKey("missing");
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("Unable to read \"") + key + QStringLiteral("\" chunk 0")));
        QTest::failOnWarning(QRegularExpression(QStringLiteral("ReadPasswordJob failed with")));
        KeychainChunk::ReadJob job(key);
        job.setAutoDelete(false);
        QVERIFY(!job.exec());
        QCOMPARE(job.error(), QKeychain::EntryNotFound);
        QVERIFY(job.binaryData().isEmpty());
        QVERIFY(job.textData().isEmpty());
    }

    void deleting()
    {
        const auto key = uniqueKey("delete");
        QVERIFY(writeEntry(key, "x"));
        {
            KeychainChunk::DeleteJob job(key);
            job.setAutoDelete(false);
            QVERIFY(job.exec());
        }
        // The Secret Service reports deleting a missing entry as success; whichever way the
        // backend answers, it is no failure worth a warning.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("DeletePasswordJob failed with")));
        KeychainChunk::DeleteJob again(key);
        again.setAutoDelete(false);
        const bool deleted = again.exec();
        QCOMPARE(deleted, again.error() == QKeychain::NoError);
        QVERIFY(again.error() == QKeychain::NoError || again.error() == QKeychain::EntryNotFound);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Unable to read")));
        KeychainChunk::ReadJob read(key);
        read.setAutoDelete(false);
        QVERIFY(!read.exec());
    }

    // An empty value finishes inside start() without touching the keychain; the blocking form
    // must not wait for a signal that has already gone.
    void emptyWriteFinishesAtOnce()
    {
        const auto key = uniqueKey("empty");
        {
            KeychainChunk::WriteJob job(key, QByteArray());
            job.setAutoDelete(false);
            QSignalSpy finished(&job, &KeychainChunk::WriteJob::finished);
            job.start();
            QCOMPARE(finished.count(), 1);
        }
        KeychainChunk::WriteJob blocking(key, QByteArray());
        blocking.setAutoDelete(false);
        QVERIFY(blocking.exec());

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Unable to read")));
        KeychainChunk::ReadJob read(key);
        read.setAutoDelete(false);
        QVERIFY(!read.exec());
    }

    void asynchronousJobsFinishOnceAndDeleteThemselves()
    {
        const auto key = uniqueKey("async");
        QPointer<KeychainChunk::WriteJob> write = new KeychainChunk::WriteJob(key, "async value");
        QSignalSpy written(write.data(), &KeychainChunk::WriteJob::finished);
        write->start();
        QVERIFY(written.wait());
        QCOMPARE(written.count(), 1);
        QCOMPARE(written.at(0).at(0).value<KeychainChunk::WriteJob *>(), write.data());
        QTRY_VERIFY(write.isNull());

        QPointer<KeychainChunk::ReadJob> read = new KeychainChunk::ReadJob(key);
        QByteArray value;
        connect(read.data(), &KeychainChunk::ReadJob::finished, this,
            [&value](KeychainChunk::ReadJob *job) { value = job->binaryData(); });
        read->start();
        QTRY_COMPARE(value, QByteArray("async value"));
        QTRY_VERIFY(read.isNull());

        deleteEntry(key);
    }

    // Results of a blocking run stay readable until control returns to the event loop.
    void blockingJobsDeleteThemselvesLater()
    {
        const auto key = uniqueKey("later");
        QVERIFY(writeEntry(key, "later"));
        QPointer<KeychainChunk::ReadJob> job = new KeychainChunk::ReadJob(key);
        QVERIFY(job->autoDelete());
        QVERIFY(job->exec());
        QVERIFY(!job.isNull());
        QCOMPARE(job->textData(), QStringLiteral("later"));
        QTRY_VERIFY(job.isNull());

        QPointer<KeychainChunk::ReadJob> kept = new KeychainChunk::ReadJob(key);
        kept->setAutoDelete(false);
        QVERIFY(kept->exec());
        QTest::qWait(20);
        QVERIFY(!kept.isNull());
        delete kept.data();
        deleteEntry(key);
    }

    // Bound to an account, the key is the user-style key of that account: "key:url/:id", or
    // "key:url/" at the older location that the migration flag asks for. Writes always go to the
    // current location.
    void accountBoundKeys_data()
    {
        QTest::addColumn<bool>("migration");
        QTest::newRow("current location") << false;
        QTest::newRow("older location") << true;
    }
    void accountBoundKeys()
    {
        QFETCH(bool, migration);
        const auto account = makeAccount();
        const QString url = account->url().toString() + QLatin1Char('/');
        const QString current = QStringLiteral("cert:") + url + QStringLiteral(":7");
        const QString older = QStringLiteral("cert:") + url;
        const QString expected = migration ? older : current;

        QVERIFY(writeEntry(expected, "stored"));
        {
            KeychainChunk::ReadJob read(account.data(), QStringLiteral("cert"), migration);
            read.setAutoDelete(false);
            QVERIFY(read.exec());
            QCOMPARE(read.binaryData(), QByteArray("stored"));
        }
        {
            KeychainChunk::DeleteJob remove(account.data(), QStringLiteral("cert"), migration);
            remove.setAutoDelete(false);
            QVERIFY(remove.exec());
        }
        QVERIFY(!TestSupport::readKeychainEntry(expected));

        KeychainChunk::WriteJob write(account.data(), QStringLiteral("cert"), "written");
        write.setAutoDelete(false);
        QVERIFY(write.exec());
        QCOMPARE(TestSupport::readKeychainEntry(current), std::optional<QByteArray>("written"));
        deleteEntry(current);
    }

    void blockingReadOfAMissingAccountEntry()
    {
        const auto account = makeAccount();
        TestSupport::LogCapture log;
        KeychainChunk::ReadJob job(account.data(), QStringLiteral("missing"), false);
        job.setAutoDelete(false);
        QVERIFY(!job.exec());
        QCOMPARE(job.error(), QKeychain::EntryNotFound);
        QVERIFY2(job.errorString().contains(QStringLiteral("entry not found"), Qt::CaseInsensitive),
            qPrintable(job.errorString()));
        QVERIFY(job.binaryData().isEmpty());
        QCOMPARE(log.count(QStringLiteral("Unable to read")), 1);
        QCOMPARE(log.count(QStringLiteral("ReadPasswordJob failed with")), 0);
    }

    // A refused write is reported, and the job writes nothing further.
    void refusedWrite()
    {
        const auto key = uniqueKey("refused");
        TestSupport::KeychainRefusal refusal(QRegularExpression(QRegularExpression::escape(key)));
        TestSupport::LogCapture log;
        KeychainChunk::WriteJob job(key, "value");
        job.setAutoDelete(false);
        QVERIFY(!job.exec());
        QCOMPARE(job.error(), QKeychain::AccessDenied);
        QCOMPARE(refusal.refusedKeys(), QStringList{key});
        QCOMPARE(log.count(QStringLiteral("Error while writing")), 1);
        QCOMPARE(log.count(QStringLiteral("WritePasswordJob failed with")), 1);
    }

    // The flag that matters is the one on the QtKeychain job each chunk job starts: with it on,
    // a keychain that is not available would make QtKeychain write the secret into a plain file.
    void insecureFallbackStaysOff_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("read") << "read";
        QTest::newRow("write") << "write";
        QTest::newRow("delete") << "delete";
    }
    void insecureFallbackStaysOff()
    {
        QFETCH(QString, kind);
        const QString key = uniqueKey("fallback");
        if (kind == QLatin1String("read")) {
            KeychainChunk::ReadJob job(key);
            checkStartedKeychainJob(job);
        } else if (kind == QLatin1String("write")) {
            KeychainChunk::WriteJob job(key, QByteArray("secret"));
            checkStartedKeychainJob(job);
        } else {
            KeychainChunk::DeleteJob job(key);
            checkStartedKeychainJob(job);
        }
        deleteEntry(key);
    }

private:
    template <typename JobType>
    void checkStartedKeychainJob(JobType &job)
    {
        job.setAutoDelete(false);
        QSignalSpy finished(&job, &JobType::finished);
        job.start();
        const auto keychainJobs = job.template findChildren<QKeychain::Job *>();
        QCOMPARE(keychainJobs.size(), 1);
        QVERIFY(!keychainJobs.first()->insecureFallback());
        QVERIFY(finished.wait());
    }
};

QTEST_GUILESS_MAIN(TestKeychainChunk)
#include "testkeychainchunk.moc"
