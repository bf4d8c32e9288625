// Refusing chosen keychain jobs in tests.
#include "keychainrefusal.h"

#include <QCoreApplication>
#include <QEvent>

#include <qt6keychain/keychain.h>

namespace TestSupport {

KeychainRefusal::KeychainRefusal(const QRegularExpression &keyPattern, Kinds kinds)
    : _pattern(keyPattern)
    , _kinds(kinds)
{
    QCoreApplication::instance()->installEventFilter(this);
}

KeychainRefusal::~KeychainRefusal()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

bool KeychainRefusal::eventFilter(QObject *watched, QEvent *event)
{
    // QKeychain::Job::start() queues its own start; refusing here is what a keychain that
    // denies access looks like to the caller.
    if (event->type() != QEvent::MetaCall)
        return false;
    auto *job = qobject_cast<QKeychain::Job *>(watched);
    if (!job || !_pattern.match(job->key()).hasMatch())
        return false;
    const bool refused = (qobject_cast<QKeychain::WritePasswordJob *>(job) && _kinds.testFlag(Writes))
        || (qobject_cast<QKeychain::ReadPasswordJob *>(job) && _kinds.testFlag(Reads))
        || (qobject_cast<QKeychain::DeletePasswordJob *>(job) && _kinds.testFlag(Deletes));
    if (!refused)
        return false;
    _refused.append(job->key());
    job->emitFinishedWithError(QKeychain::AccessDenied, QStringLiteral("Refused by the test"));
    return true;
}

} // namespace TestSupport
