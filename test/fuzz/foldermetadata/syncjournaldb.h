// The fuzz target's journal: only a type for the handler's guarded pointer.
#pragma once

#include <QObject>

namespace HVC {

class SyncJournalDb : public QObject
{
};

} // namespace HVC
