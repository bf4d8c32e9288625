// The encryption identity's slow steps beside the event loop: restoring a key with the mnemonic
// (three derivations, 1.2 million PBKDF2 rounds) next to the openssl command deriving the same,
// and the longest stall of the event loop while it ran (and while a new identity is generated)
// next to the loop's own idle jitter.
// Runs in the test session (it needs the Secret Service): test/session.sh build/bin/bench/identity_bench
#include "benchmark.h"
#include "clientsideencryption.h"
#include "encryptionserveraccount.h"
#include "encryptionreference.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace HVC;
namespace Reference = TestSupport::EncryptionReference;

namespace {

const QString mnemonic =
    QStringLiteral("abandon ability able about above absent absorb abstract absurd abuse access accident");

// Records the longest gap between the ticks of a 1 ms timer while it lives.
class StallMeter
{
public:
    StallMeter()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(1);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.nsecsElapsed();
            _longest = qMax(_longest, now - _last);
            _last = now;
        });
        _clock.start();
        _timer.start();
    }
    double longestSeconds() const { return double(_longest) / 1e9; }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _longest = 0;
};

bool opensslDerivations(const QByteArray &salt)
{
    const QString passphrase = QString(mnemonic).remove(QLatin1Char(' '));
    const QList<QPair<QString, int>> derivations{
        {QStringLiteral("SHA256"), 600000}, {QStringLiteral("SHA1"), 600000}, {QStringLiteral("SHA1"), 1024}};
    for (const auto &[digest, rounds] : derivations) {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
            {QStringLiteral("kdf"), QStringLiteral("-keylen"), QStringLiteral("32"),
                QStringLiteral("-kdfopt"), QStringLiteral("digest:") + digest, QStringLiteral("-kdfopt"),
                QStringLiteral("pass:") + passphrase, QStringLiteral("-kdfopt"),
                QStringLiteral("hexsalt:") + QString::fromLatin1(salt.toHex()), QStringLiteral("-kdfopt"),
                QStringLiteral("iter:") + QString::number(rounds), QStringLiteral("PBKDF2")});
        if (!openssl.waitForFinished(120000) || openssl.exitCode() != 0)
            return false;
    }
    return true;
}

// A server that holds alice's key wrapped under the mnemonic (with the oldest derivation, so
// the restore runs all three) and a certificate its key issued for it.
struct Restore
{
    TestSupport::EncryptionServerAccount fixture;

    bool prepare()
    {
        const auto csr = Reference::run(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-key"),
                Reference::dataPath(QStringLiteral("alice-key.pem")), QStringLiteral("-subj"),
                QStringLiteral("/CN=alice")});
        fixture.api().setPublicKey(QStringLiteral("alice"),
            fixture.api().signCertificateRequest(csr.output, QStringLiteral("alice")));
        const QByteArray salt = EncryptionHelper::generateRandom(40);
        const QByteArray key =
            EncryptionHelper::deprecatedGeneratePassword(QString(mnemonic).remove(QLatin1Char(' ')), salt);
        const QByteArray wrapped = EncryptionHelper::encryptPrivateKey(
            key, Reference::dataFile(QStringLiteral("alice-key.pem")), salt);
        fixture.api().setPrivateKey(QStringLiteral("alice"), wrapped);
        return !wrapped.isEmpty();
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QByteArray salt = EncryptionHelper::generateRandom(40);

    double longestStall = 0;
    const QList<double> best = TestSupport::bestMeasuredInTurns(
        {[&]() -> double {
             Restore restore;
             if (!restore.prepare())
                 return -1;
             restore.fixture.answers = {mnemonic};
             QSignalSpy finished(&restore.fixture.identity(), &ClientSideEncryption::initializationFinished);
             StallMeter meter;
             QElapsedTimer clock;
             clock.start();
             restore.fixture.identity().initialize(nullptr);
             if (!finished.wait(120000) || !restore.fixture.identity().isInitialized())
                 return -1;
             const double seconds = double(clock.nsecsElapsed()) / 1e9;
             longestStall = qMax(longestStall, meter.longestSeconds());
             return seconds;
         },
            [&]() -> double { return TestSupport::secondsOf([&] { return opensslDerivations(salt); }); }},
        3);

    // A new identity: the RSA key pair and the wrapping derivation run beside the loop too.
    double generationStall = -1;
    {
        TestSupport::EncryptionServerAccount fresh;
        QSignalSpy finished(&fresh.identity(), &ClientSideEncryption::initializationFinished);
        StallMeter meter;
        fresh.identity().initialize(nullptr);
        if (finished.wait(120000) && finished.first().first().toBool())
            generationStall = meter.longestSeconds();
    }

    // The loop's own jitter: the same meter over an idle second.
    StallMeter idle;
    QTest::qWait(1000);
    const double idleStall = idle.longestSeconds();

    TestSupport::printFigure(
        "identity restore with the mnemonic (3 derivations)", best.value(0, -1), best.value(1, -1));
    TestSupport::printFigure("longest event-loop stall meanwhile", longestStall, idleStall);
    TestSupport::printFigure(
        "longest event-loop stall while generating an identity", generationStall, idleStall);
    std::fflush(stdout);
    return best.value(0, -1) < 0 ? 1 : 0;
}
