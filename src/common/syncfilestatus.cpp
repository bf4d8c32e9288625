/*
 * Turns a file status into its socket protocol word: the tag picks the base word, then the shared
 * flag may extend it.
 */
#include "syncfilestatus.h"

namespace HVC {

QByteArray SyncFileStatus::toSocketAPIString() const
{
    QByteArray word;
    switch (_tag) {
    case StatusNone:
        // Nothing known: no shared marker either.
        return QByteArrayLiteral("NOP");
    case StatusSync:
        word = QByteArrayLiteral("SYNC");
        break;
    case StatusWarning:
    case StatusExcluded:
        word = QByteArrayLiteral("IGNORE");
        break;
    case StatusUpToDate:
        word = QByteArrayLiteral("OK");
        break;
    case StatusError:
        word = QByteArrayLiteral("ERROR");
        break;
    }
    // Reached by every tag except StatusNone; a shared, up-to-date file gives "OK+SWM".
    if (_shared)
        word += QByteArrayLiteral("+SWM");
    return word;
}

} // namespace HVC
