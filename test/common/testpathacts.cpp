// A scan of the program's sources for acts on a file by its path: opening for writing, creating,
// removing, renaming, changing mode, times, owner or group, or reading for an upload. Below a sync
// folder each of them goes through the folders' handles instead (the *Below functions of
// FileSystem, NoFollowFile::openBelow), so that a folder another program swaps for a link never
// leads it outside; a call by path is allowed only where test/data/pathacts-allowed.txt gives the
// reason it cannot reach below a sync folder.
#include "pathactallowlist.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <optional>

namespace {

// A source with its comments dropped and its white space squeezed out (one blank is kept between
// two words), so a call reads the same however it is laid out; string literals stay as written.
struct FlatSource
{
    QString text;
    // text with what string literals hold blanked out, for the search: a call named in a
    // message is none.
    QString masked;
    // The source line of each character of text.
    QList<int> lines;
};

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

FlatSource flatten(const QString &source)
{
    FlatSource flat;
    int line = 1;
    bool pendingBlank = false;
    bool literal = false;
    const auto put = [&](QChar c) {
        // "return ::unlink(" keeps its blank: the scope then reads as the global one.
        if (pendingBlank && !flat.text.isEmpty() && isWordChar(flat.text.back())
            && (isWordChar(c) || c == QLatin1Char(':'))) {
            flat.text.append(QLatin1Char(' '));
            flat.masked.append(QLatin1Char(' '));
            flat.lines.append(line);
        }
        pendingBlank = false;
        flat.text.append(c);
        flat.masked.append(literal ? QChar(0x1) : c);
        flat.lines.append(line);
    };
    bool lineStart = true;
    for (qsizetype i = 0; i < source.size(); ++i) {
        const QChar c = source.at(i);
        const QChar next = i + 1 < source.size() ? source.at(i + 1) : QChar();
        if (c == QLatin1Char('\n')) {
            ++line;
            pendingBlank = true;
            lineStart = true;
            continue;
        }
        if (c.isSpace()) {
            pendingBlank = true;
            continue;
        }
        // Preprocessor lines name headers and macros, no calls.
        if (lineStart && c == QLatin1Char('#')) {
            while (i + 1 < source.size() && source.at(i + 1) != QLatin1Char('\n'))
                ++i;
            continue;
        }
        lineStart = false;
        if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
            while (i + 1 < source.size() && source.at(i + 1) != QLatin1Char('\n'))
                ++i;
            pendingBlank = true;
            continue;
        }
        if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            i += 2;
            while (i + 1 < source.size()
                && !(source.at(i) == QLatin1Char('*') && source.at(i + 1) == QLatin1Char('/'))) {
                if (source.at(i) == QLatin1Char('\n'))
                    ++line;
                ++i;
            }
            ++i;
            pendingBlank = true;
            continue;
        }
        if (c == QLatin1Char('R') && next == QLatin1Char('"')
            && (flat.text.isEmpty() || !isWordChar(flat.text.back()) || !pendingBlank)) {
            // A raw string: R"delim( ... )delim".
            const qsizetype open = source.indexOf(QLatin1Char('('), i + 2);
            if (open > 0) {
                const QString end = QLatin1Char(')') + source.mid(i + 2, open - i - 2) + QLatin1Char('"');
                const qsizetype close = source.indexOf(end, open);
                if (close > 0) {
                    for (qsizetype k = i; k < close + end.size(); ++k) {
                        literal = k > open && k < close;
                        if (source.at(k) == QLatin1Char('\n'))
                            ++line;
                        else
                            put(source.at(k));
                    }
                    literal = false;
                    i = close + end.size() - 1;
                    continue;
                }
            }
        }
        if (c == QLatin1Char('"') || (c == QLatin1Char('\'') && !(i > 0 && source.at(i - 1).isDigit()))) {
            put(c);
            literal = true;
            for (++i; i < source.size() && source.at(i) != c; ++i) {
                if (source.at(i) == QLatin1Char('\\') && i + 1 < source.size())
                    put(source.at(i++));
                put(source.at(i));
            }
            literal = false;
            if (i < source.size())
                put(c);
            continue;
        }
        put(c);
    }
    return flat;
}

// The index one past the parenthesis that closes the one at open; -1 when none does.
qsizetype closingParenthesis(const QString &text, qsizetype open)
{
    int depth = 0;
    QChar quote;
    for (qsizetype i = open; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!quote.isNull()) {
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\''))
            quote = c;
        else if (c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{'))
            ++depth;
        else if ((c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}')) && --depth == 0)
            return i + 1;
    }
    return -1;
}

// Where the receiver of a member call ends at dot (the "." or "->" before the member) begins: a
// chain of names, "::", ".", "->" and bracketed parts, as "info.dir()" or "QDir(path)".
qsizetype receiverStart(const QString &text, qsizetype dot)
{
    qsizetype i = dot;
    // Before a name only a member access or a scope goes on; before a bracketed part a name or
    // another bracketed part.
    const auto joins = [&text](qsizetype at) {
        if (at <= 0)
            return false;
        const QChar c = text.at(at - 1);
        return c == QLatin1Char('.') || c == QLatin1Char(':')
            || (c == QLatin1Char('>') && at >= 2 && text.at(at - 2) == QLatin1Char('-'));
    };
    while (i > 0) {
        const QChar c = text.at(i - 1);
        if (c == QLatin1Char('.') || c == QLatin1Char(':')) {
            --i;
        } else if (c == QLatin1Char('>') && i >= 2 && text.at(i - 2) == QLatin1Char('-')) {
            i -= 2;
        } else if (isWordChar(c)) {
            while (i > 0 && isWordChar(text.at(i - 1)))
                --i;
            if (!joins(i))
                break;
        } else if (c == QLatin1Char(')') || c == QLatin1Char(']')) {
            const QChar open = c == QLatin1Char(')') ? QLatin1Char('(') : QLatin1Char('[');
            int depth = 0;
            qsizetype k = i - 1;
            for (; k >= 0; --k) {
                if (text.at(k) == c)
                    ++depth;
                else if (text.at(k) == open && --depth == 0)
                    break;
            }
            if (k <= 0
                || !(isWordChar(text.at(k - 1)) || text.at(k - 1) == QLatin1Char(')')
                    || text.at(k - 1) == QLatin1Char(']')))
                break;
            i = k;
        } else {
            break;
        }
    }
    return i;
}

// The arguments at the top level of the call whose "(" is at open.
QStringList arguments(const QString &text, qsizetype open, qsizetype end)
{
    QStringList parts;
    int depth = 0;
    qsizetype from = open + 1;
    for (qsizetype i = open + 1; i < end - 1; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{') || c == QLatin1Char('<'))
            ++depth;
        else if (c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}')
            || c == QLatin1Char('>'))
            --depth;
        else if (c == QLatin1Char(',') && depth == 0) {
            parts.append(text.mid(from, i - from));
            from = i + 1;
        }
    }
    if (end - 1 > open + 1)
        parts.append(text.mid(from, end - 1 - from));
    return parts;
}

QRegularExpression pattern(const char *expression)
{
    return QRegularExpression(QString::fromLatin1(expression));
}

// Names declared in text as a file, a directory or a device: a variable, a member, a parameter.
QSet<QString> declaredNames(const QString &text, const char *types)
{
    QSet<QString> names;
    const QRegularExpression declaration(
        QStringLiteral(R"((?<![\w:])(?:%1)(?:\s|\*|&|const)*\b([A-Za-z_]\w*)(?=[;({=,)\[]))")
            .arg(QString::fromLatin1(types)));
    const QRegularExpression held(
        QStringLiteral(R"(<(?:HVC::)?(?:%1)\*?>(?:\s|\*|&)*([A-Za-z_]\w*)(?=[;({=,)\[]))")
            .arg(QString::fromLatin1(types)));
    for (const QRegularExpression *expression : {&declaration, &held}) {
        auto matches = expression->globalMatch(text);
        while (matches.hasNext())
            names.insert(matches.next().captured(1));
    }
    return names;
}

const char fileTypes[] = "QFile|QSaveFile|NoFollowFile|QTemporaryFile|QFileDevice|QIODevice";
const char folderTypes[] = "QDir";

// A mode that only reads: no write, append, truncation or creation.
bool readsOnly(const QString &mode)
{
    static const QRegularExpression readFlags(QStringLiteral(
        R"(^(?:(?:QIODevice|QFile|QFileDevice|QIODeviceBase)::(?:ReadOnly|Text|Unbuffered|ExistingOnly)\|?)+$)"));
    return readFlags.match(mode).hasMatch();
}

// Whether the flags of an open(2) may create, write or give a handle for changes below a folder:
// all but those that plainly only read a file.
bool opensForAnAct(const QString &flags)
{
    static const QRegularExpression actFlags(
        QStringLiteral(R"(\b(?:O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND|O_TMPFILE|O_DIRECTORY|O_PATH)\b)"));
    return !flags.contains(QLatin1String("O_RDONLY")) || actFlags.match(flags).hasMatch();
}

// Whether the file sends a local file's content to the server: its reads count as acts.
bool readsForUpload(const QString &path)
{
    static const QRegularExpression uploadFiles(QStringLiteral(
        R"(/src/libsync/(propagateupload[^/]*|bulkpropagatorjob[^/]*|uploaddevice|clientsideencryption[^/]*)\.cpp$)"));
    return uploadFiles.match(path).hasMatch();
}

struct Finding
{
    int line;
    QString call;
    QString what;
};

// The header a source's declarations (members) are in: foo_bar.cpp and foo.cpp share foo.h.
QString companionHeader(const QString &path)
{
    QString stem = path.chopped(4);
    const qsizetype slash = stem.lastIndexOf(QLatin1Char('/'));
    const qsizetype underscore = stem.indexOf(QLatin1Char('_'), slash);
    if (underscore > slash)
        stem.truncate(underscore);
    return stem + QStringLiteral(".h");
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QList<Finding> scan(const QString &path)
{
    const FlatSource flat = flatten(readText(path));
    // Searched; the calls are shown as written.
    const QString &text = flat.masked;
    QString declarations = text;
    if (path.endsWith(QLatin1String(".cpp")))
        declarations += flatten(readText(companionHeader(path))).masked;
    const QSet<QString> files = declaredNames(declarations, fileTypes);
    const QSet<QString> folders = declaredNames(declarations, folderTypes);
    const bool upload = readsForUpload(path);
    const bool helperNamespace = text.contains(QLatin1String("namespace FileSystem{"));

    QList<Finding> findings;
    QSet<qsizetype> seen;
    // Records the call that starts at start and whose "(" is at open, once.
    const auto found = [&](qsizetype start, qsizetype open, const QString &what) {
        const qsizetype end = closingParenthesis(text, open);
        if (end < 0 || seen.contains(start))
            return;
        seen.insert(start);
        findings.append({flat.lines.at(start), flat.text.mid(start, end - start), what});
    };
    const auto each = [&](const QRegularExpression &expression, const auto &judge) {
        auto matches = expression.globalMatch(text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            judge(match);
        }
    };

    // QFile's and QDir's static acts on a name.
    each(
        pattern(
            R"((?<![\w:])(?:QFile|QDir|QFileInfo|QSaveFile|QFileDevice)::(?:remove|rename|setPermissions|copy|link|resize|moveToTrash)\()"),
        [&](const QRegularExpressionMatch &m) {
            found(m.capturedStart(), m.capturedEnd() - 1, QStringLiteral("by name"));
        });
    // Members only QDir has, whatever the receiver.
    each(pattern(R"((?:\.|->)(?:mkpath|mkdir|rmdir|rmpath|removeRecursively)\()"),
        [&](const QRegularExpressionMatch &m) {
            found(receiverStart(text, m.capturedStart()), m.capturedEnd() - 1,
                QStringLiteral("a folder by name"));
        });
    // Members of a file or folder object that act on its name.
    each(pattern(R"((?:\.|->)(remove|rename|setPermissions|copy|link|moveToTrash|open)\()"),
        [&](const QRegularExpressionMatch &m) {
            const qsizetype start = receiverStart(text, m.capturedStart());
            const QString receiver = text.mid(start, m.capturedStart() - start);
            static const QRegularExpression base(QStringLiteral(R"(^(?:\*|this->)?([A-Za-z_]\w*))"));
            const QString name = base.match(receiver).captured(1);
            const bool temporaryFolder = receiver.startsWith(QLatin1String("QDir("));
            const bool file = files.contains(name) || receiver.startsWith(QLatin1String("QFile("));
            if (!file && !(folders.contains(name) || temporaryFolder))
                return;
            const qsizetype open = m.capturedEnd() - 1;
            if (m.captured(1) != QLatin1String("open")) {
                found(start, open, QStringLiteral("by name"));
                return;
            }
            if (!file)
                return;
            const qsizetype end = closingParenthesis(text, open);
            const QStringList args = arguments(text, open, end);
            // open(fd, mode, ...) takes a descriptor opened elsewhere.
            if (args.size() >= 2 && !args.first().contains(QLatin1String("::")))
                return;
            if (args.isEmpty() || !readsOnly(args.first()))
                found(start, open, QStringLiteral("opened by name for writing"));
            else if (upload)
                found(start, open, QStringLiteral("opened by name for an upload"));
        });
    // A file that writes itself by name, and one named for an upload.
    each(pattern(R"((?<![\w:])(?:QSaveFile|QTemporaryFile|QLockFile)(?:\s[A-Za-z_]\w*|>)?\()"),
        [&](const QRegularExpressionMatch &m) {
            found(m.capturedStart(), m.capturedEnd() - 1, QStringLiteral("written by name"));
        });
    if (upload) {
        each(pattern(R"((?<![\w:])(?:QFile|NoFollowFile)\s[A-Za-z_]\w*\((?!\)))"),
            [&](const QRegularExpressionMatch &m) {
                found(m.capturedStart(), m.capturedEnd() - 1, QStringLiteral("named for an upload"));
            });
    }
    // An upload reads only a file opened as discovery saw it; a descriptor taken as it is skips
    // that check.
    each(pattern(R"((?<![\w:])UploadSource::adopt\()"), [&](const QRegularExpressionMatch &m) {
        found(m.capturedStart(), m.capturedEnd() - 1, QStringLiteral("an upload's file taken unchecked"));
    });
    each(pattern(R"((?<![\w:])(?:FileSystem::)?openAndSeekFileSharedRead\()"),
        [&](const QRegularExpressionMatch &m) {
            if (upload)
                found(m.capturedStart(), m.capturedEnd() - 1, QStringLiteral("read by name for an upload"));
        });
    // The system calls that take a path.
    each(
        pattern(
            R"((?<![\w>.])(?:::|std::)(open|creat|unlink|rename|remove|chmod|chown|lchown|utime|utimes|lutimes|mkdir|rmdir|truncate|link|symlink|mkfifo|mknod)\()"),
        [&](const QRegularExpressionMatch &m) {
            const qsizetype open = m.capturedEnd() - 1;
            if (m.captured(1) == QLatin1String("open")) {
                const QStringList args = arguments(text, open, closingParenthesis(text, open));
                if (args.size() >= 2 && !opensForAnAct(args.at(1)) && !upload)
                    return;
            }
            found(m.capturedStart(), open, QStringLiteral("by name"));
        });
    each(pattern(R"((?<![\w:.>])(unlink|chmod|chown|lchown|utime|utimes|lutimes|truncate|mkfifo)\()"),
        [&](const QRegularExpressionMatch &m) {
            found(m.capturedStart(), m.capturedEnd() - 1, QStringLiteral("by name"));
        });
    // The *at calls and syscalls from the working folder instead of a folder's handle.
    each(
        pattern(
            R"((?<![\w>.])(?:::)?(?:openat2?|unlinkat|renameat2?|fchmodat|fchownat|utimensat|mkdirat|linkat|symlinkat|mknodat|syscall)\()"),
        [&](const QRegularExpressionMatch &m) {
            const qsizetype open = m.capturedEnd() - 1;
            const qsizetype end = closingParenthesis(text, open);
            if (end > 0 && arguments(text, open, end).contains(QStringLiteral("AT_FDCWD")))
                found(m.capturedStart(), open, QStringLiteral("by name from the working folder"));
        });
    each(
        pattern(
            R"((?<![\w])(?:std::)?(?:filesystem|fs)::(?:remove|remove_all|rename|create_directory|create_directories|permissions|last_write_time|copy|copy_file|copy_symlink|resize_file|create_symlink|create_directory_symlink|create_hard_link)\()"),
        [&](const QRegularExpressionMatch &m) {
            found(m.capturedStart(), m.capturedEnd() - 1, QStringLiteral("by name"));
        });
    // The FileSystem helpers that act on a name (the *Below ones act beneath a handle).
    const char *helpers =
        "rename|remove|setFileReadOnly|setFileReadOnlyWeak|setFolderMinimumPermissions|moveToTrash|setModTime|"
        "removeRecursively|setFolderPermissions|uncheckedRenameReplace";
    each(QRegularExpression(
             QStringLiteral(R"((?<![\w:.>])(FileSystem::)?(?:%1)\()").arg(QString::fromLatin1(helpers))),
        [&](const QRegularExpressionMatch &m) {
            if (m.captured(1).isEmpty() && !helperNamespace)
                return;
            // A definition, not a call: a type stands before it.
            const qsizetype start = m.capturedStart();
            static const QRegularExpression definition(
                QStringLiteral(R"((?:bool|void|int|QString|time_t)\s$)"));
            if (definition.match(text.mid(qMax<qsizetype>(0, start - 8), qMin<qsizetype>(start, 8)))
                    .hasMatch())
                return;
            found(start, m.capturedEnd() - 1, QStringLiteral("a FileSystem helper by name"));
        });
    each(pattern(R"((?<![\w])(?:FileSystem::)?FilePermissionsRestore(?:>|\s[A-Za-z_]\w*)\()"),
        [&](const QRegularExpressionMatch &m) {
            const qsizetype open = m.capturedEnd() - 1;
            const qsizetype end = closingParenthesis(text, open);
            if (end > 0 && arguments(text, open, end).size() == 2)
                found(m.capturedStart(), open, QStringLiteral("a FileSystem helper by name"));
        });
    std::sort(
        findings.begin(), findings.end(), [](const Finding &a, const Finding &b) { return a.line < b.line; });
    return findings;
}

} // namespace

class TestPathActs : public QObject
{
    Q_OBJECT

private slots:
    // The scan finds each shape of act however it is written, and leaves alone what acts on a
    // handle, only reads or is no file at all.
    void findsActsByCallShape_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("calls");

        const auto row = [](const char *name, const char *fileName, const char *source, QStringList calls) {
            QTest::newRow(name) << QString::fromLatin1(fileName) << QString::fromLatin1(source) << calls;
        };
        row("static removal over lines", "src/libsync/a.cpp", "void f() {\n  QFile::remove(\n      path); }",
            {QStringLiteral("QFile::remove(path)")});
        row("member removal of a file", "src/libsync/a.cpp",
            "void f(const QString &p) { QFile file(p); file.remove(); }", {QStringLiteral("file.remove()")});
        row("container removal is none", "src/libsync/a.cpp", "void f() { _names.remove(key); }", {});
        row("write open of a file", "src/libsync/a.cpp",
            "void f(QFile *out) { out->open(QIODevice::WriteOnly | QIODevice::Truncate); }",
            {QStringLiteral("out->open(QIODevice::WriteOnly|QIODevice::Truncate)")});
        row("read open is none", "src/libsync/a.cpp",
            "void f() { QFile in(p); in.open(QIODevice::ReadOnly); }", {});
        row("read open for an upload", "src/libsync/propagateuploadx.cpp",
            "void f() { QFile in(p);\n in.open(QIODevice::ReadOnly); }",
            {QStringLiteral("QFile in(p)"), QStringLiteral("in.open(QIODevice::ReadOnly)")});
        row("open on a descriptor is none", "src/libsync/a.cpp",
            "void f(int fd) { QFile out; out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle); }",
            {});
        row("buffer is no file", "src/libsync/a.cpp", "void f() { QBuffer b; b.open(QIODevice::WriteOnly); }",
            {});
        row("device member reopened", "src/libsync/a.cpp",
            "QIODevice *_device;\nvoid f() { _device->close(); _device->open(QIODevice::WriteOnly); }",
            {QStringLiteral("_device->open(QIODevice::WriteOnly)")});
        row("folder made by path", "src/gui/a.cpp",
            "void f() { QDir().mkpath(QFileInfo(x).absolutePath()); }",
            {QStringLiteral("QDir().mkpath(QFileInfo(x).absolutePath())")});
        row("folder removed through a chain", "src/gui/a.cpp", "void f() { info.dir().rmdir(name); }",
            {QStringLiteral("info.dir().rmdir(name)")});
        row("system calls by name", "src/common/a.cpp",
            "void f() { ::unlink(p); ::open(p, O_RDONLY); ::open(q, O_WRONLY | O_CREAT, 0600); std::rename(a, b); }",
            {QStringLiteral("::unlink(p)"), QStringLiteral("::open(q,O_WRONLY|O_CREAT,0600)"),
                QStringLiteral("std::rename(a,b)")});
        row("calls beneath a handle are none", "src/common/a.cpp",
            "void f(int d) { ::unlinkat(d, n, 0); ::renameat2(d, a, d, b, 0); ::openat(d, n, O_WRONLY); }",
            {});
        row("calls from the working folder", "src/common/a.cpp",
            "void f() { ::utimensat(AT_FDCWD, p, t, 0); ::renameat(d, a, AT_FDCWD, b); }",
            {QStringLiteral("::utimensat(AT_FDCWD,p,t,0)"), QStringLiteral("::renameat(d,a,AT_FDCWD,b)")});
        row("helpers by name, not beneath a handle", "src/gui/a.cpp",
            "void f() { FileSystem::setFileReadOnly(p, true); FileSystem::setFileReadOnlyBelow(r, n, true, false); "
            "FileSystem::FilePermissionsRestore keep(p, FileSystem::ReadWrite); "
            "FileSystem::FilePermissionsRestore below(r, n, FileSystem::ReadWrite); }",
            {QStringLiteral("FileSystem::setFileReadOnly(p,true)"),
                QStringLiteral("FileSystem::FilePermissionsRestore keep(p,FileSystem::ReadWrite)")});
        row("comments and strings are none", "src/gui/a.cpp",
            "// QFile::remove(path)\n/* ::unlink(p) */ void f() { log(\"QFile::remove(x)\"); }", {});
        row("files that write themselves", "src/gui/a.cpp", "void f() { QSaveFile file(name); }",
            {QStringLiteral("QSaveFile file(name)")});
        row("upload source taken unchecked", "src/libsync/a.cpp",
            "auto s = UploadSource::adopt(fd, name, &error); auto t = UploadSource::openBelow(r, n, d, i, &e);",
            {QStringLiteral("UploadSource::adopt(fd,name,&error)")});
    }

    void findsActsByCallShape()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, source);
        QFETCH(QStringList, calls);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(fileName);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(source.toUtf8());
        file.close();
        QStringList found;
        for (const Finding &finding : scan(path))
            found.append(finding.call);
        QCOMPARE(found, calls);
    }

    // Every act by name in the program's sources is on the allow-list with its reason, and every
    // entry there still names a call the sources make.
    void actsByNameHaveAReason()
    {
        const QString allowListPath = QStringLiteral(TOLVARY_TEST_DATA_DIR "/pathacts-allowed.txt");
        QFile list(allowListPath);
        QVERIFY2(list.open(QIODevice::ReadOnly), qPrintable(allowListPath));
        QHash<QString, PathActs::AllowedAct> allowed;
        QStringList faults;
        int number = 0;
        for (const QByteArray &raw : list.readAll().split('\n')) {
            ++number;
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            const auto entry = PathActs::parseAllowedAct(line, number);
            if (!entry)
                faults << QStringLiteral("pathacts-allowed.txt:%1: not \"file: call # reason\"").arg(number);
            else
                allowed.insert(entry->place + QLatin1Char('\n') + entry->act, *entry);
        }
        QSet<QString> used;
        const QString sourceRoot = QStringLiteral(TOLVARY_SOURCE_DIR);
        for (const QString &dir :
            {QStringLiteral("/src/libsync"), QStringLiteral("/src/gui"), QStringLiteral("/src/common")}) {
            QDirIterator files(sourceRoot + dir, {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                QDir::Files, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString path = files.next();
                const QString relative = path.mid(sourceRoot.size() + 1);
                for (const Finding &finding : scan(path)) {
                    const QString key = relative + QLatin1Char('\n') + finding.call;
                    if (allowed.contains(key))
                        used.insert(key);
                    else
                        faults << QStringLiteral("%1:%2: %3 (%4)")
                                      .arg(relative)
                                      .arg(finding.line)
                                      .arg(finding.call, finding.what);
                }
            }
        }
        for (auto it = allowed.cbegin(); it != allowed.cend(); ++it) {
            if (!used.contains(it.key()))
                faults << QStringLiteral("pathacts-allowed.txt:%1: no such call any more: %2: %3")
                              .arg(it->line)
                              .arg(it->place, it->act);
        }
        faults.sort();
        // One line each: a failure message would be cut.
        for (const QString &fault : std::as_const(faults))
            qWarning().noquote() << fault;
        QVERIFY2(faults.isEmpty(), "acts by name without a reason, or reasons without an act: listed above");
    }
};

QTEST_GUILESS_MAIN(TestPathActs)
#include "testpathacts.moc"
