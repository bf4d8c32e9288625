// A keychain that refuses chosen reads, writes or deletions: the real Secret Service cannot be
// made to fail one job on demand without disturbing the other tests that share it.
#pragma once

#include <QObject>
#include <QRegularExpression>
#include <QStringList>

namespace TestSupport {

// While alive, every QtKeychain job of this thread of the chosen kinds whose key matches the
// pattern finishes with QKeychain::AccessDenied (what a locked collection answers) instead of
// reaching the keychain; every other job runs as usual. It intercepts the job's queued start,
// so it catches jobs made anywhere (chunk jobs, credentials, the account). Main thread only.
class KeychainRefusal : public QObject
{
    Q_OBJECT
public:
    enum Kind {
        Writes = 1,
        Reads = 2,
        Deletes = 4,
    };
    Q_DECLARE_FLAGS(Kinds, Kind)

    explicit KeychainRefusal(const QRegularExpression &keyPattern, Kinds kinds = Writes);
    ~KeychainRefusal() override;

    // The keys of the jobs refused so far, in order.
    [[nodiscard]] QStringList refusedKeys() const { return _refused; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QRegularExpression _pattern;
    Kinds _kinds;
    QStringList _refused;
};

} // namespace TestSupport

Q_DECLARE_OPERATORS_FOR_FLAGS(TestSupport::KeychainRefusal::Kinds)
