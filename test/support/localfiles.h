// Small local-file steps that file-system tests share: write and read a file, read and set
// permission bits, make folders and symbolic links, list a tree.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace TestSupport {

// False when the file cannot be created or fully written.
bool writeFile(const QString &path, const QByteArray &content);
// Empty when the file cannot be read.
QByteArray readFile(const QString &path);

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

} // namespace TestSupport
