// A keychain that refuses chosen writes: the real Secret Service cannot be made to fail one
// write on demand without disturbing the other tests that share it.
#pragma once

#include <QObject>
#include <QRegularExpression>
#include <QStringList>

namespace TestSupport {

// While alive, every QtKeychain write job of this thread whose key matches the pattern finishes
// with QKeychain::AccessDenied instead of reaching the keychain; every other job runs as usual.
// It intercepts the job's queued start, so it catches jobs made anywhere (chunk jobs,
// credentials, the account). Main thread only.
class KeychainRefusal : public QObject
{
    Q_OBJECT
public:
    explicit KeychainRefusal(const QRegularExpression &keyPattern);
    ~KeychainRefusal() override;

    // The keys of the writes refused so far, in order.
    [[nodiscard]] QStringList refusedKeys() const { return _refused; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QRegularExpression _pattern;
    QStringList _refused;
};

} // namespace TestSupport
