// Small local-file steps that file-system tests share: write and read a file, read and set
// permission bits, make folders and symbolic links, list a tree and what each entry of it holds.
#pragma once

#include "uploadsource.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace TestSupport {

// False when the file cannot be created or fully written.
bool writeFile(const QString &path, const QByteArray &content);
// Empty when the file cannot be read.
QByteArray readFile(const QString &path);
// The file at path opened as an upload opens its file, beneath its own folder, any file there
// taken; null when it cannot be opened.
std::shared_ptr<HVC::UploadSource> uploadSourceOf(const QString &path);

// The permission bits (07777) of the entry itself, a final link not followed; -1 when there is
// no entry.
int modeOf(const QString &path);
bool setMode(const QString &path, int mode);
bool entryExists(const QString &path);

// The folder and its parents, the folder itself then given mode.
bool makeDir(const QString &path, int mode = 0755);
bool makeSymlink(const QString &target, const QString &link);

// Every entry below folder, hidden ones too and links not followed, as sorted paths relative to it.
QStringList entriesBelow(const QString &folder);

// The folder and every entry below it, one line each: relative path, type, mode, size, times of
// modification and of status change (nanoseconds), owner and group. Two states differ when
// anything there was created, removed or changed, a chmod or touch included.
QStringList stateBelow(const QString &folder);

} // namespace TestSupport
