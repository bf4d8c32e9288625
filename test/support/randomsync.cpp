// Shared parts of the randomized whole syncs.
#include "randomsync.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>

namespace TestSupport {

namespace TreePaths {

    bool isAtOrBelow(const QString &path, const QString &ancestor)
    {
        // The slash added to the ancestor keeps siblings apart: "a/b" is below "a", but "ab/c" is
        // not. An empty ancestor does not stand for the top of the tree, since "a/b" does not
        // start with "/".
        return path == ancestor || path.startsWith(ancestor + QLatin1Char('/'));
    }

    QString joined(const QString &dir, const QString &name)
    {
        return dir.isEmpty() ? name : dir + QLatin1Char('/') + name;
    }

    QString parentOf(const QString &path)
    {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        // A top-level path has the empty string as its parent, and joined() takes that back as the
        // top level.
        return slash < 0 ? QString() : path.left(slash);
    }

    QString nameOf(const QString &path)
    {
        // Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole path is the
        // name.
        return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    }

    bool isDownloadTemporary(const QString &path)
    {
        // Only the last component is matched: "dir/.a.txt.~1f" is a temporary, while
        // "dir/.a.txt.~1F" is not, as the digits must be lower case.
        static const QRegularExpression pattern(QStringLiteral("^\\..*\\.~[0-9a-f]+$"));
        return pattern.match(nameOf(path)).hasMatch();
    }

} // namespace TreePaths

QByteArray RandomVersions::make(QRandomGenerator &random, qint64 size)
{
    // Ids count up from 1 and are not reused, because dropped() takes a version out of _kept but
    // leaves it in _contents.
    const int id = int(_contents.size()) + 1;
    QByteArray content = "v" + QByteArray::number(id) + '\n';
    const qsizetype header = content.size();
    // The header is written even when the size asked for is smaller: size 0 with id 12 gives the
    // four bytes "v12\n". So no two versions are equal and none is empty.
    content.resize(qMax(header, qsizetype(size)));
    for (qsizetype i = header; i < content.size(); ++i)
        content[i] = char(random.bounded(256));
    _contents.insert(id, content);
    _kept.insert(id);
    return content;
}

int RandomVersions::idOf(const QByteArray &content) const
{
    const qsizetype end = content.indexOf('\n');
    // Covers both a missing newline (-1) and "v\n" without digits (1).
    if (!content.startsWith('v') || end < 2)
        return -1;
    bool ok = false;
    const int id = content.mid(1, end - 1).toInt(&ok);
    // The whole content is compared, so a file with an intact header and a cut or changed body
    // still gives -1. An unknown id yields an empty array, which cannot equal content starting
    // with "v".
    return ok && _contents.value(id) == content ? id : -1;
}

QString randomName(QRandomGenerator &random, int serial)
{
    // Two literals are split after an escape because a C++ hexadecimal escape would swallow the
    // following letters "b" and "e" as digits. Adding or reordering stems changes what an existing
    // seed draws.
    static const QStringList stems{QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("doc"),
        QStringLiteral("x y"), QString::fromUtf8("\xc3\xa9t\xc3\xa9"),
        QString::fromUtf8("e\xcc\x81t\xc3\xa9"),
        QString::fromUtf8("\xc3\x9c"
                          "ber"),
        QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac"), QString::fromUtf8("\xce\xa9mega"),
        QString::fromUtf8("stra\xc3\x9f"
                          "e"),
        QString::fromUtf8("\xf0\x9f\x98\x80")};
    return stems.at(int(random.bounded(stems.size()))) + QString::number(serial);
}

QString caseSwapped(const QString &name)
{
    QString result = name;
    qsizetype end = result.size();
    for (const char *tag : {"(conflicted copy", "_conflict-", "(case clash from"}) {
        // The earliest tag found bounds the search: in "7 (conflicted copy" only "7 " is looked
        // at, so the result is empty.
        const qsizetype at = result.indexOf(QLatin1String(tag));
        if (at >= 0)
            end = qMin(end, at);
    }
    for (qsizetype i = 0; i < end; ++i) {
        const QChar c = result.at(i);
        const QChar swapped = c.isUpper() ? c.toLower() : c.toUpper();
        if (swapped != c) {
            result[i] = swapped;
            return result;
        }
    }
    return QString();
}

qint64 randomSize(QRandomGenerator &random)
{
    switch (random.bounded(10)) {
    case 0:
        // From 71680 to 276479 bytes; the default case gives 8 to 3007. RandomVersions::make()
        // raises a size below its header's length to that length.
        return 70 * 1024 + random.bounded(200 * 1024);
    case 1:
        return 0;
    default:
        return 8 + random.bounded(3000);
    }
}

QString shellQuoted(const QString &text)
{
    // The empty string does not match, so it comes out as '' and stays a word of its own.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=,+-]+$"));
    if (plain.match(text).hasMatch())
        return text;
    QString quoted = text;
    // A single quote cannot stand inside single quotes, so each one closes the quoting, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

quint32 seedVariable(const char *name, quint32 fallback)
{
    bool ok = false;
    // An unset variable, other text, a negative number or one past 32 bits leaves ok false; "0" is
    // a valid value.
    const quint32 value = qEnvironmentVariable(name).toUInt(&ok);
    return ok ? value : fallback;
}

QString replayCommand(quint32 seed, const QString &testFunction, const char *childVariable)
{
    QStringList variables;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys()) {
        static const QStringList qtVariables{QStringLiteral("QT_QPA_PLATFORM"),
            QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("QT_LOGGING_RULES")};
        const bool ours = name.startsWith(QLatin1String("HALVANE_")) || qtVariables.contains(name);
        if (!ours || name == QLatin1String("HALVANE_TEST_SEED") || name == QLatin1String("HALVANE_TEST_SEEDS")
            || name == QLatin1String(childVariable))
            continue;
        variables << name + QLatin1Char('=') + shellQuoted(environment.value(name));
    }
    // Sorted before the seed variables are appended, so the same environment gives the same
    // command with the seed at its end.
    variables.sort();
    variables << QStringLiteral("HALVANE_TEST_SEED=%1").arg(seed) << QStringLiteral("HALVANE_TEST_SEEDS=1");
    // The three-argument arg() replaces all places in one pass, so a "%2" inside a variable's
    // value stays as it is.
    return QStringLiteral("%1 bash test/session.sh %2 %3")
        .arg(variables.join(QLatin1Char(' ')), shellQuoted(QCoreApplication::applicationFilePath()),
            testFunction);
}

} // namespace TestSupport
