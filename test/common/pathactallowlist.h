// A line of a path-act allow-list, "<place>: <act> # <reason>", read the same way by both path-act
// checks: the text scan's list names a call in a source file, the symbol check's a symbol an
// object references.
#pragma once

#include <QString>

#include <optional>

namespace PathActs {

struct AllowedAct
{
    QString place;
    QString act;
    QString reason;
    int line = 0;
};

// Nothing for a line not of that form, or whose reason is missing or still a TODO.
inline std::optional<AllowedAct> parseAllowedAct(const QString &line, int number)
{
    const qsizetype colon = line.indexOf(QLatin1String(": "));
    const qsizetype hash = line.lastIndexOf(QLatin1String(" # "));
    if (colon < 0 || hash < colon)
        return std::nullopt;
    AllowedAct entry{line.left(colon).trimmed(), line.mid(colon + 2, hash - colon - 2).trimmed(),
        line.mid(hash + 3).trimmed(), number};
    if (entry.place.isEmpty() || entry.act.isEmpty() || entry.reason.isEmpty()
        || entry.reason.startsWith(QLatin1String("TODO")))
        return std::nullopt;
    return entry;
}

} // namespace PathActs
