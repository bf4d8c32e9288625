// Conflict-copy and case-clash names of HVC::Utility: making them, recognising them and
// deriving the name they were copied from.
#include "utility.h"

#include <algorithm>

namespace HVC {
namespace Utility {

    namespace {

        // Before the extension of the last segment; at the end when the segment has no dot or
        // only a leading one.
        qsizetype tagInsertionPoint(const QString &name)
        {
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
            return dot > slash + 1 ? dot : name.size();
        }

        QString datePart(const QDateTime &dt)
        {
            return dt.toString(QStringLiteral("yyyy-MM-dd hhmmss"));
        }

        QString lastSegment(const QString &name)
        {
            return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
        }

    } // namespace

    QString makeConflictFileName(const QString &fn, const QDateTime &dt, const QString &user)
    {
        QString tag = QStringLiteral(" (conflicted copy ");
        if (!user.isEmpty()) {
            // No parentheses from the user, so the tag's own closing one is the first after it.
            QString userName = sanitizeForFileName(user);
            userName.replace(QLatin1Char('('), QLatin1Char('_')).replace(QLatin1Char(')'), QLatin1Char('_'));
            tag += userName + QLatin1Char(' ');
        }
        tag += datePart(dt) + QLatin1Char(')');

        QString result = fn;
        return result.insert(tagInsertionPoint(fn), tag);
    }

    QString makeCaseClashConflictFileName(const QString &filename, const QDateTime &datetime)
    {
        const QString tag = QStringLiteral(" (case clash from ") + datePart(datetime) + QLatin1Char(')');
        QString result = filename;
        return result.insert(tagInsertionPoint(filename), tag);
    }

    bool isConflictFile(const QString &name)
    {
        const QString segment = lastSegment(name);
        return segment.contains(QLatin1String("_conflict-"))
            || segment.contains(QLatin1String("(conflicted copy")) || isCaseClashConflictFile(name);
    }

    bool isCaseClashConflictFile(const QString &name)
    {
        return lastSegment(name).contains(QLatin1String("(case clash from"));
    }

    QByteArray conflictFileBaseNameFromPattern(const QByteArray &conflictName)
    {
        const qsizetype alternative = conflictName.lastIndexOf("_conflict-");
        qsizetype copy = conflictName.lastIndexOf("(conflicted copy");
        if (copy > 0 && conflictName.at(copy - 1) == ' ')
            --copy; // the space belongs to the tag

        const qsizetype start = std::max(alternative, copy);
        if (start < 0)
            return QByteArray();

        qsizetype end = conflictName.lastIndexOf('.');
        if (end <= start)
            end = conflictName.size();
        if (copy >= alternative) {
            const qsizetype closing = conflictName.indexOf(')', start);
            if (closing >= 0)
                end = closing + 1;
        }
        return conflictName.left(start) + conflictName.mid(end);
    }

} // namespace Utility
} // namespace HVC
