// The account type as the low-level library names it: only held and passed on, never used, so
// this library needs nothing of the sync library's account.
#pragma once

#include <QSharedPointer>

namespace HVC {

class Account;
// The strong shared pointer every holder of an account keeps.
using AccountPtr = QSharedPointer<Account>;

} // namespace HVC
