// Helpers of the journal's file record.
#include "syncjournalfilerecord.h"

namespace HVC {

QByteArray SyncJournalFileRecord::numericFileId() const
{
    for (qsizetype i = 0; i < _fileId.size(); ++i) {
        const char c = _fileId.at(i);
        // An id that starts with a non-digit ends here at i = 0 and gives an empty result.
        if (c < '0' || c > '9')
            return _fileId.left(i);
    }
    // Reached only when no byte is a non-digit, so an empty id also comes back as it is.
    return _fileId;
}

bool operator==(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs)
{
    // Tags compare byte for byte: a quoted "abc" differs from a bare abc, so both sides need the
    // same normalised form.
    return lhs._path == rhs._path && lhs._inode == rhs._inode && lhs._modtime == rhs._modtime
        && lhs._type == rhs._type && lhs._etag == rhs._etag && lhs._fileId == rhs._fileId
        && lhs._fileSize == rhs._fileSize && lhs._remotePerm == rhs._remotePerm
        && lhs._serverHasIgnoredFiles == rhs._serverHasIgnoredFiles
        && lhs._checksumHeader == rhs._checksumHeader;
}

} // namespace HVC
