// The rules both rename dialogs apply to a name while the user types it, and the folder-relative
// directory they rename in.
#pragma once

#include <QString>

namespace HVC::FilenameRules {

// The folder-relative directory of an absolute path inside a folder whose local path ends in
// "/": empty for the folder's root, else ending in "/". Only the folder's own prefix is taken off.
QString folderRelativeDirectory(const QString &filePath, const QString &folderPath);

// The typed text against the folder-relative old name.
struct TypingCheck
{
    // Not the old name, none of the nine forbidden characters, no final ".".
    bool valid = false;
    // The forbidden characters of the text, each once, in order of first appearance, separated by
    // single spaces.
    QString illegalCharacters;
};
TypingCheck checkTypedName(const QString &text, const QString &oldName);

enum class SpaceFault {
    None,
    Leading,
    Trailing,
    LeadingAndTrailing,
};
// Only U+0020 counts.
SpaceFault spaceFault(const QString &name);

} // namespace HVC::FilenameRules
