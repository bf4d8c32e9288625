// Name rules of the rename dialogs.
#include "filenamerules.h"

#include <QFileInfo>

namespace HVC::FilenameRules {

namespace {
    // Pure string checks without access to the disk: one function yields the directory a rename
    // works in, the others judge the typed name and report what is wrong with it.
    const QString forbiddenCharacters = QStringLiteral("\\/:?*\"<>|");
}

QString folderRelativeDirectory(const QString &filePath, const QString &folderPath)
{
    // The slash goes on before the prefix test so that the root matches too: with folder "/a/",
    // "/a/f" gives "/a/" and then "", while "/a/x/f" gives "x/".
    QString directory = QFileInfo(filePath).path() + QLatin1Char('/');
    // The prefix only: the folder's path may come back further down ("/a/" in "/a/x/a/").
    if (directory.startsWith(folderPath))
        directory.remove(0, folderPath.size());
    if (!directory.isEmpty() && !directory.endsWith(QLatin1Char('/')))
        directory.append(QLatin1Char('/'));
    return directory;
}

TypingCheck checkTypedName(const QString &text, const QString &oldName)
{
    TypingCheck check;
    QString found;
    for (const QChar c : text) {
        // Typing "a?b*?" collects "?*", which is reported as "? *".
        if (forbiddenCharacters.contains(c) && !found.contains(c))
            found.append(c);
    }
    QStringList characters;
    for (const QChar c : found)
        characters.append(QString(c));
    check.illegalCharacters = characters.join(QLatin1Char(' '));
    check.valid = text != oldName && found.isEmpty() && !text.endsWith(QLatin1Char('.'));
    return check;
}

SpaceFault spaceFault(const QString &name)
{
    const bool leading = name.startsWith(QLatin1Char(' '));
    const bool trailing = name.endsWith(QLatin1Char(' '));
    // Tested first, since a name of one single space is both.
    if (leading && trailing)
        return SpaceFault::LeadingAndTrailing;
    if (leading)
        return SpaceFault::Leading;
    if (trailing)
        return SpaceFault::Trailing;
    return SpaceFault::None;
}

} // namespace HVC::FilenameRules
