// One local directory entry as discovery, propagation and virtual-files implementations see it.
#pragma once

#include "syncenums.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

// Created by the local reader, owned by the caller. A new record is all zero with the type
// ItemTypeSkip. path holds the entry's own name (not its full path), as bytes exactly as the
// file system stores them.
struct rezod_file_stat_s
{
    int64_t modtime = 0; // whole seconds since the epoch
    int64_t size = 0;
    uint64_t inode = 0;
    // The file system the entry lies on: an inode number names a file only together with it.
    uint64_t device = 0;

    ItemType type : 4 = ItemTypeSkip;
    // No hidden-file flag exists on Linux: stays false; dot names are the exclusion rules' job.
    bool hidden : 1 = false;
    // Set only by a virtual-files implementation, never by the reader.
    bool metadataMissing : 1 = false;
    // Others may write the entry; only filled when the caller asks for the check.
    bool permissionsInvalid : 1 = false;

    QByteArray path;
    // The errno of a failed examination: the entry exists, but what it is stays unknown.
    int statError = 0;
};
typedef struct rezod_file_stat_s rezod_file_stat_t;
