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

        // A view: every discovered item is asked whether it is a conflict copy.
        QStringView lastSegment(const QString &name)
        {
            return QStringView(name).mid(name.lastIndexOf(QLatin1Char('/')) + 1);
        }

        bool hasCaseClashTag(QStringView segment)
        {
            return segment.contains(QLatin1String("(case clash from"));
        }

        QString conflictTag(const QDateTime &dt, const QString &user)
        {
            QString tag = QStringLiteral(" (conflicted copy ");
            if (!user.isEmpty()) {
                // No parentheses from the user, so the tag's own closing one is the first after it.
                QString userName = sanitizeForFileName(user);
                userName.replace(QLatin1Char('('), QLatin1Char('_'))
                    .replace(QLatin1Char(')'), QLatin1Char('_'));
                tag += userName + QLatin1Char(' ');
            }
            return tag + datePart(dt) + QLatin1Char(')');
        }

        // The longest start of text whose UTF-8 form fits in maxBytes, never half a character.
        QString cutToUtf8Bytes(const QString &text, qsizetype maxBytes)
        {
            qsizetype bytes = 0;
            qsizetype end = 0;
            while (end < text.size()) {
                const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size()
                    && text.at(end + 1).isLowSurrogate();
                const qsizetype width = pair ? 2 : 1;
                const qsizetype size = text.mid(end, width).toUtf8().size();
                if (bytes + size > maxBytes)
                    break;
                bytes += size;
                end += width;
            }
            return text.left(end);
        }

        // Enough for every conflict of one file at one second; more means something is wrong.
        constexpr int maxConflictNameAttempts = 1000;

    } // namespace

    QString makeConflictFileName(const QString &fn, const QDateTime &dt, const QString &user)
    {
        QString result = fn;
        return result.insert(tagInsertionPoint(fn), conflictTag(dt, user));
    }

    QString makeFreeConflictFileName(const QString &fn, const QDateTime &dt, const QString &user,
        const std::function<bool(const QString &)> &isTaken, qsizetype maxSegmentBytes)
    {
        const qsizetype slash = fn.lastIndexOf(QLatin1Char('/'));
        const QString directory = fn.left(slash + 1);
        const QString segment = fn.mid(slash + 1);
        const qsizetype insertAt = tagInsertionPoint(segment);
        const QString stem = segment.left(insertAt);
        const QString extension = segment.mid(insertAt);
        const QString tag = conflictTag(dt, user);
        for (int counter = 1; counter <= maxConflictNameAttempts; ++counter) {
            const QString ending =
                tag + (counter > 1 ? QStringLiteral(" (%1)").arg(counter) : QString()) + extension;
            const qsizetype room = maxSegmentBytes - ending.toUtf8().size();
            if (room < 0)
                return {};
            const QString candidate = directory + cutToUtf8Bytes(stem, room) + ending;
            if (!isTaken(candidate))
                return candidate;
        }
        return {};
    }

    QString makeCaseClashConflictFileName(const QString &filename, const QDateTime &datetime)
    {
        const QString tag = QStringLiteral(" (case clash from ") + datePart(datetime) + QLatin1Char(')');
        QString result = filename;
        return result.insert(tagInsertionPoint(filename), tag);
    }

    bool isConflictFile(const QString &name)
    {
        const QStringView segment = lastSegment(name);
        return segment.contains(QLatin1String("_conflict-"))
            || segment.contains(QLatin1String("(conflicted copy")) || hasCaseClashTag(segment);
    }

    bool isCaseClashConflictFile(const QString &name)
    {
        return hasCaseClashTag(lastSegment(name));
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
