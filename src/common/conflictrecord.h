// What a conflict or case-clash copy was made from, as the journal remembers it.
#pragma once

#include "rezodlib.h"

#include <QByteArray>
#include <QMetaType>

namespace HVC {

// A plain value; valid when it names a copy.
struct TOLVARY_REZOD_EXPORT ConflictRecord
{
    // The copy's folder-relative path (UTF-8); the row's key.
    QByteArray path;
    // File id, modification time and entity tag of the version the copy was made against.
    QByteArray baseFileId;
    qint64 baseModtime = -1;
    QByteArray baseEtag;
    // Where the base file was when the copy was made.
    QByteArray initialBasePath;

    bool isValid() const { return !path.isEmpty(); }
};

} // namespace HVC

Q_DECLARE_METATYPE(HVC::ConflictRecord)
