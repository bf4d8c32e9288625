// Exclude-list reading, pattern translation and matching for ExcludedFiles.
#include "rezod_exclude.h"

#include "filesystembase.h"
#include "utility.h"
#include "version.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcExclude, "brevora.sync.rezod.exclude", QtInfoMsg)

using namespace HVC;

namespace {
const QLatin1String perDirectoryListName(".sync-exclude.lst");
const QLatin1String folderListName("sync-exclude.lst");

// Capture groups of every compiled expression, in template order. Translated patterns never
// hold a capturing group of their own (runs are escaped, classes cannot capture), so the
// numbers are fixed.
constexpr int excludeGroup = 1;
constexpr int excludeRemoveGroup = 2;
constexpr int triggerGroup = 3;

// Which group took part in a match, if any.
enum class Hit { None, Exclude, ExcludeRemove, Trigger };

Hit hitOf(const QRegularExpressionMatch &m)
{
    if (!m.hasMatch())
        return Hit::None;
    if (m.capturedStart(excludeGroup) != -1)
        return Hit::Exclude;
    if (m.capturedStart(excludeRemoveGroup) != -1)
        return Hit::ExcludeRemove;
    if (m.capturedStart(triggerGroup) != -1)
        return Hit::Trigger;
    return Hit::None;
}

QStringView fileNameOf(QStringView path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

REZOD_EXCLUDE_TYPE builtInExclusion(const QString &path, bool excludeConflictFiles)
{
    const QStringView name = fileNameOf(path);
    if (name.size() >= 9) {
        if (name.startsWith(QLatin1Char('.'))) {
            // The journal and its side files, the folder watcher's probe files.
            if (name.contains(QLatin1String(".db"))
                && (name.startsWith(QLatin1String("._sync_"), Qt::CaseInsensitive)
                    || name.startsWith(QLatin1String(".sync_"), Qt::CaseInsensitive)
                    || name.startsWith(QLatin1String(".rezod_journal.db"), Qt::CaseInsensitive))) {
                return REZOD_FILE_SILENTLY_EXCLUDED;
            }
            if (name.startsWith(QLatin1String(".halvanesync.log"), Qt::CaseInsensitive)
                || name.startsWith(QLatin1String(".brevorasync.log"), Qt::CaseInsensitive)
                || name.startsWith(QLatin1String(".brevorapermissions.log"), Qt::CaseInsensitive)) {
                return REZOD_FILE_SILENTLY_EXCLUDED;
            }
        }
        if (name.size() > 254)
            return REZOD_FILE_EXCLUDE_LONG_FILENAME;
        if (name.size() == 11 && name.compare(QLatin1String("desktop.ini"), Qt::CaseInsensitive) == 0)
            return REZOD_FILE_SILENTLY_EXCLUDED;
    }
    if (excludeConflictFiles) {
        // Both look at the last segment only; handing them the bare name (which they then
        // share rather than copy) saves an allocation per test.
        // Every case-clash copy is a conflict copy too, so the rarer test runs only then.
        const QString nameString = name.size() == path.size() ? path : name.toString();
        if (Utility::isConflictFile(nameString)) {
            return Utility::isCaseClashConflictFile(nameString) ? REZOD_FILE_EXCLUDE_CASE_CLASH_CONFLICT
                                                                : REZOD_FILE_EXCLUDE_CONFLICT;
        }
    }
    return REZOD_NOT_EXCLUDED;
}

// One of the program's own lists (the user's or the shipped one), opened by its name: a link
// there is the user's own choice. Like a folder's list it is taken only as a regular file, and the
// open never waits for a FIFO's writer. -1 with errno and error set.
int openProgramList(const QString &path, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int failure = errno;
        *error = qt_error_string(failure);
        errno = failure;
        return -1;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        // As openFileBelow tells them: a folder, or another kind of entry.
        const bool folder = S_ISDIR(info.st_mode);
        *error = folder ? QStringLiteral("a folder, no file") : QStringLiteral("no regular file");
        errno = folder ? EISDIR : EINVAL;
        return -1;
    }
    return fd;
}

// Whether the version (a, b, c) stands in relation op to the other.
bool compareVersions(const ExcludedFiles::Version &client, const QByteArray &op,
    const ExcludedFiles::Version &given, bool *known)
{
    *known = true;
    if (op == "<=")
        return client <= given;
    if (op == "<")
        return client < given;
    if (op == ">")
        return client > given;
    if (op == ">=")
        return client >= given;
    if (op == "==")
        return client == given;
    *known = false;
    return true;
}
}

void rezod_exclude_expand_escapes(QByteArray &input)
{
    char *data = input.data();
    const qsizetype size = input.size();
    qsizetype o = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (data[i] != '\\') {
            data[o++] = data[i];
            continue;
        }
        if (i + 1 >= size) {
            // Nothing to pair with: a literal backslash, which the translation matches as one.
            data[o++] = '\\';
            break;
        }
        const char next = data[i + 1];
        switch (next) {
        case '\'':
        case '"':
        case '?':
        case '#':
            data[o++] = next;
            break;
        case 'a':
            data[o++] = '\a';
            break;
        case 'b':
            data[o++] = '\b';
            break;
        case 'f':
            data[o++] = '\f';
            break;
        case 'n':
            data[o++] = '\n';
            break;
        case 'r':
            data[o++] = '\r';
            break;
        case 't':
            data[o++] = '\t';
            break;
        case 'v':
            data[o++] = '\v';
            break;
        default:
            data[o++] = '\\';
            data[o++] = next;
            break;
        }
        ++i;
    }
    input.truncate(o);
}

bool rezod_is_windows_reserved_word(const QStringView &filename)
{
    const qsizetype len = filename.size();
    if (len == 2 && filename.at(1) == QLatin1Char(':')) {
        const char16_t c = filename.at(0).toUpper().unicode();
        if (c >= u'A' && c <= u'Z')
            return true;
    }
    if (len == 3 || (len >= 4 && filename.at(3) == QLatin1Char('.'))) {
        const QStringView head = filename.left(3);
        for (const char *word : {"CON", "PRN", "AUX", "NUL"}) {
            if (head.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    if (len == 4 || (len >= 5 && filename.at(4) == QLatin1Char('.'))) {
        const QStringView head = filename.left(4);
        const char16_t digit = head.at(3).unicode();
        if (digit >= u'1' && digit <= u'9'
            && (head.left(3).compare(QLatin1String("COM"), Qt::CaseInsensitive) == 0
                || head.left(3).compare(QLatin1String("LPT"), Qt::CaseInsensitive) == 0)) {
            return true;
        }
    }
    return filename.compare(QLatin1String("CLOCK$"), Qt::CaseInsensitive) == 0
        || filename.compare(QLatin1String("$Recycle.Bin"), Qt::CaseInsensitive) == 0;
}

ExcludedFiles::ExcludedFiles(const QString &localPath)
    : _localRoot(localPath)
    , _clientVersion(TOLVARY_VERSION_MAJOR, TOLVARY_VERSION_MINOR, TOLVARY_VERSION_PATCH)
{
    if (!_localRoot.endsWith(QLatin1Char('/')))
        qCWarning(lcExclude) << "The local root of exclusion rules should end with a slash:" << _localRoot;
}

ExcludedFiles::~ExcludedFiles() = default;

ExcludedFiles::BasePathString ExcludedFiles::parentBasePath(const QString &path)
{
    if (path.size() < 2)
        return {};
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), path.size() - 2);
    if (slash < 0)
        return {};
    return path.left(slash + 1);
}

void ExcludedFiles::addExcludeFilePath(const QString &path)
{
    const QString fileName = QFileInfo(path).fileName();
    const BasePathString base = fileName.compare(folderListName, Qt::CaseInsensitive) == 0
        ? BasePathString(_localRoot)
        : parentBasePath(path);
    QStringList &files = _excludeFilesByBase[base];
    if (!files.contains(path))
        files.append(path);
}

void ExcludedFiles::setExcludeConflictFiles(bool value)
{
    _excludeConflictFiles = value;
}

void ExcludedFiles::addManualExclude(const QString &expr)
{
    addManualExclude(expr, _localRoot);
}

void ExcludedFiles::addManualExclude(const QString &expr, const QString &basePath)
{
    if (expr.trimmed() == QLatin1String("*"))
        return;
    const BasePathString base(basePath);
    _manualPatternsByBase[base].append(expr);
    appendPattern(base, expr, QStringLiteral("manual pattern"));
    prepare(base);
}

void ExcludedFiles::clearManualExcludes()
{
    _manualPatternsByBase.clear();
    reloadExcludeFiles();
}

void ExcludedFiles::setWildcardsMatchSlash(bool value)
{
    _wildcardsMatchSlash = value;
    prepare();
}

void ExcludedFiles::setClientVersion(Version version)
{
    _clientVersion = version;
}

void ExcludedFiles::appendPattern(
    const BasePathString &basePath, const QString &pattern, const QString &origin)
{
    _patternsByBase[basePath].append(pattern);
    _patternOriginsByBase[basePath].append(origin);
}

bool ExcludedFiles::reloadExcludeFiles()
{
    _patternsByBase.clear();
    _patternOriginsByBase.clear();
    _nameRegexFile.clear();
    _nameRegexDir.clear();
    _traversalRegexFile.clear();
    _traversalRegexDir.clear();
    _wholePathRegexFile.clear();
    _wholePathRegexDir.clear();

    bool success = true;
    for (auto it = _excludeFilesByBase.begin(); it != _excludeFilesByBase.end(); ++it) {
        QStringList &files = it.value();
        for (qsizetype i = 0; i < files.size();) {
            QString error;
            const int fd = openList(files.at(i), &error);
            const int failure = fd < 0 ? errno : 0;
            if (failure == ENOENT) {
                files.removeAt(i);
                continue;
            }
            // A link, a FIFO, a socket or a device at the name, or a folder on the way that is
            // none, is no list: never read, and no failure of the run, which meets the entry
            // itself as it meets any entry it cannot sync. It stays registered for a list put
            // there later.
            if (failure == ELOOP || failure == ENOTDIR || failure == EINVAL) {
                qCWarning(lcExclude) << "Not reading" << files.at(i) << "as an exclude list:" << error;
                ++i;
                continue;
            }
            QFile file;
            if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
                if (fd >= 0)
                    ::close(fd);
                qWarning() << "System exclude list file could not be opened:" << files.at(i) << error;
                success = false;
            } else {
                readExcludeFile(it.key(), file, files.at(i));
            }
            ++i;
        }
    }
    for (auto it = _manualPatternsByBase.cbegin(); it != _manualPatternsByBase.cend(); ++it) {
        for (const QString &pattern : it.value())
            appendPattern(it.key(), pattern, QStringLiteral("manual pattern"));
    }
    // Each base path is compiled once, after all of its patterns are in.
    prepare();
    return success;
}

void ExcludedFiles::loadExcludeFilePatterns(const QString &basePath, QFile &file)
{
    const BasePathString base(basePath);
    readExcludeFile(base, file, file.fileName());
    if (!_patternsByBase.value(base).isEmpty())
        prepare(base);
}

int ExcludedFiles::openList(const QString &path, QString *error) const
{
    // A folder's own list is read beneath the folder's handle: a link at its name or on the way
    // to it is refused, so a file elsewhere never lends its patterns.
    if (fileNameOf(path) == perDirectoryListName) {
        const std::optional<QByteArray> relative = FileSystem::relativeBelow(_localRoot, path);
        if (relative && !relative->isEmpty())
            return FileSystem::openFileBelow(_localRoot, *relative, nullptr, error);
    }
    return openProgramList(path, error);
}

void ExcludedFiles::readExcludeFile(const BasePathString &basePath, QFile &file, const QString &fileName)
{
    // The key exists from now on, even for a list without patterns.
    _patternsByBase[basePath];
    _patternOriginsByBase[basePath];
    int lineNumber = 0;
    while (!file.atEnd()) {
        QByteArray line = file.readLine().trimmed();
        ++lineNumber;
        // A byte-order mark some editors write is no part of a comment or directive either.
        if (lineNumber == 1 && line.startsWith("\xef\xbb\xbf"))
            line = line.mid(3).trimmed();
        if (line.startsWith("#!version") && !versionDirectiveKeepNextLine(line)) {
            if (!file.atEnd()) {
                file.readLine();
                ++lineNumber;
            }
        }
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (QString::fromUtf8(line).trimmed() == QLatin1String("*"))
            continue;
        rezod_exclude_expand_escapes(line);
        appendPattern(
            basePath, QString::fromUtf8(line), fileName + QLatin1Char(':') + QString::number(lineNumber));
    }
}

bool ExcludedFiles::versionDirectiveKeepNextLine(const QByteArray &directive) const
{
    if (!directive.startsWith("#!version"))
        return true;
    const QList<QByteArray> args = directive.split(' ');
    if (args.size() != 3)
        return true;
    const QList<QByteArray> numbers = args.at(2).split('.');
    if (numbers.size() != 3)
        return true;
    const Version given(numbers.at(0).toInt(), numbers.at(1).toInt(), numbers.at(2).toInt());
    bool known = false;
    const bool holds = compareVersions(_clientVersion, args.at(1), given, &known);
    return known ? holds : true;
}

QStringList ExcludedFiles::activeExcludePatterns() const
{
    QSet<QString> all;
    for (const QStringList &patterns : _patternsByBase)
        for (const QString &pattern : patterns)
            all.insert(pattern);
    return QStringList(all.cbegin(), all.cend());
}

namespace {

// The characters a glob gives a meaning: they are escaped with a backslash to stand for themselves.
bool isGlobSpecial(QChar c)
{
    return c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char('\\');
}

// Translates one glob into regular-expression syntax, left to right. Ordinary characters gather
// in a run that is escaped as a whole when a special character (or the end) closes it.
class GlobTranslation
{
public:
    GlobTranslation(const QString &glob, bool wildcardsMatchSlash)
        : _glob(glob)
        , _wildcardsMatchSlash(wildcardsMatchSlash)
    {
        _regex.reserve(glob.size() * 2);
    }

    QString run()
    {
        while (_at < _glob.size()) {
            const QChar c = _glob.at(_at);
            if (c == QLatin1Char('*'))
                wildcard(QLatin1String(".*"), QLatin1String("[^/]*"));
            else if (c == QLatin1Char('?'))
                wildcard(QLatin1String("."), QLatin1String("[^/]"));
            else if (c == QLatin1Char('['))
                characterClass();
            else if (c == QLatin1Char('\\'))
                backslash();
            else
                ++_at;
        }
        closeRun(_glob.size());
        return _regex;
    }

private:
    // Escapes the ordinary characters from the start of the run up to end.
    void closeRun(qsizetype end)
    {
        if (end > _runStart)
            _regex += QRegularExpression::escape(QStringView(_glob).mid(_runStart, end - _runStart));
    }

    // Appends the translation of the special text of this length at _at; a new run starts after it.
    template <typename Text>
    void special(qsizetype length, const Text &translation)
    {
        closeRun(_at);
        _regex += translation;
        _at += length;
        _runStart = _at;
    }

    void wildcard(QLatin1String acrossSlashes, QLatin1String withinName)
    {
        special(1, _wildcardsMatchSlash ? acrossSlashes : withinName);
    }

    // The index of the "]" that closes the class opened at _at; an escaped "]" does not close
    // it unless it is the glob's last character. The size of the glob when nothing closes it.
    qsizetype classEnd() const
    {
        const qsizetype len = _glob.size();
        qsizetype j = _at + 1;
        while (j < len && _glob.at(j) != QLatin1Char(']')) {
            if (_glob.at(j) == QLatin1Char('\\') && j + 1 < len - 1 && _glob.at(j + 1) == QLatin1Char(']'))
                ++j;
            ++j;
        }
        return j;
    }

    // "[...]" stays a class ("[!" negates, as "[^"); an unclosed "[" is a literal one.
    void characterClass()
    {
        const qsizetype end = classEnd();
        if (end >= _glob.size()) {
            special(1, QLatin1String("\\["));
            return;
        }
        QString cls = _glob.mid(_at, end - _at + 1);
        if (cls.startsWith(QLatin1String("[!")))
            cls[1] = QLatin1Char('^');
        special(cls.size(), cls);
    }

    // A backslash makes a special character after it literal; before anything else both are
    // literal text of the run; at the end it is a literal backslash.
    void backslash()
    {
        if (_at + 1 >= _glob.size()) {
            special(1, QLatin1String("\\\\"));
            return;
        }
        const QChar next = _glob.at(_at + 1);
        if (isGlobSpecial(next))
            special(2, QRegularExpression::escape(QString(next)));
        else
            _at += 2;
    }

    const QString &_glob;
    const bool _wildcardsMatchSlash;
    QString _regex;
    // The next character to read, and the first of the run of ordinary characters before it.
    qsizetype _at = 0;
    qsizetype _runStart = 0;
};

} // namespace

QString ExcludedFiles::convertToRegexpSyntax(QString exclude, bool wildcardsMatchSlash)
{
    return GlobTranslation(exclude, wildcardsMatchSlash).run();
}

QString ExcludedFiles::extractBnameTrigger(const QString &exclude, bool wildcardsMatchSlash)
{
    const QString base = exclude.mid(exclude.lastIndexOf(QLatin1Char('/')) + 1);
    if (!wildcardsMatchSlash)
        return base;

    auto isWildcard = [](QChar c) { return c == QLatin1Char('*') || c == QLatin1Char('?'); };
    qsizetype i = base.size() - 1;
    while (i >= 0 && isWildcard(base.at(i)))
        --i;
    while (i >= 0 && !isWildcard(base.at(i)))
        --i;
    if (i >= 0)
        return QLatin1Char('*') + base.mid(i + 1);
    return base;
}

void ExcludedFiles::prepare()
{
    _nameRegexFile.clear();
    _nameRegexDir.clear();
    _traversalRegexFile.clear();
    _traversalRegexDir.clear();
    _wholePathRegexFile.clear();
    _wholePathRegexDir.clear();
    for (auto it = _patternsByBase.cbegin(); it != _patternsByBase.cend(); ++it) {
        if (!it.value().isEmpty())
            prepare(it.key());
    }
    rebuildBaseOrder();
}

namespace {

// One line of a list, ready to translate: the glob without its markers.
struct ExcludePattern
{
    QString glob;
    // Ended in "/": matches directories only.
    bool dirOnly = false;
    // Began with "]": the item may be removed together with its folder.
    bool remove = false;
    // Holds a "/": matched against the path below the list's folder, not against the name.
    bool isPath = false;
};

// Empty for a line that holds no pattern. Path patterns get literalBase in front.
std::optional<ExcludePattern> parsePattern(QString line, const QString &literalBase)
{
    if (line.isEmpty() || line.at(0) == QLatin1Char('\n') || line.at(0) == QLatin1Char('\r'))
        return {};
    ExcludePattern pattern;
    pattern.dirOnly = line.endsWith(QLatin1Char('/'));
    if (pattern.dirOnly)
        line.chop(1);
    pattern.remove = line.startsWith(QLatin1Char(']'));
    if (pattern.remove)
        line.remove(0, 1);
    pattern.isPath = line.contains(QLatin1Char('/'));
    if (pattern.isPath)
        line.prepend(literalBase);
    pattern.glob = line;
    return pattern;
}

// Glob text that matches text literally: a directory called "Photos [2023]" must not turn into
// a character class in front of its path patterns.
QString literalGlob(QStringView text)
{
    QString glob;
    glob.reserve(text.size());
    for (const QChar c : text) {
        if (isGlobSpecial(c))
            glob += QLatin1Char('\\');
        glob += c;
    }
    return glob;
}

void appendAlternative(QString &group, const QString &regex)
{
    if (!group.isEmpty())
        group += QLatin1Char('|');
    group += regex;
}

} // namespace

// The translated patterns of one base path, as alternatives joined with "|", grouped by what
// they are matched against (path or name), what they match (anything or directories) and
// whether the item may be removed.
struct ExcludedFiles::PatternGroups
{
    QString pathAnyKeep, pathAnyRemove, pathDirKeep, pathDirRemove;
    QString nameAnyKeep, nameAnyRemove, nameDirKeep, nameDirRemove;
    // The file names that make a path pattern worth trying.
    QString triggerAny, triggerDir;

    void add(const ExcludePattern &pattern, const QString &regex, const QString &trigger)
    {
        if (pattern.isPath) {
            if (pattern.dirOnly)
                appendAlternative(pattern.remove ? pathDirRemove : pathDirKeep, regex);
            else
                appendAlternative(pattern.remove ? pathAnyRemove : pathAnyKeep, regex);
            appendAlternative(pattern.dirOnly ? triggerDir : triggerAny, trigger);
        } else if (pattern.dirOnly) {
            appendAlternative(pattern.remove ? nameDirRemove : nameDirKeep, regex);
        } else {
            appendAlternative(pattern.remove ? nameAnyRemove : nameAnyKeep, regex);
        }
    }

    // A group without patterns gets one that matches nothing, so the templates stay valid.
    void fillEmpty()
    {
        for (QString *group : {&pathAnyKeep, &pathAnyRemove, &pathDirKeep, &pathDirRemove, &nameAnyKeep,
                 &nameAnyRemove, &nameDirKeep, &nameDirRemove, &triggerAny, &triggerDir}) {
            if (group->isEmpty())
                *group = QStringLiteral("a^");
        }
    }
};

void ExcludedFiles::prepare(const BasePathString &basePath)
{
    compilePatternGroups(basePath, translatePatterns(basePath));
    rebuildBaseOrder();
}

ExcludedFiles::PatternGroups ExcludedFiles::translatePatterns(const BasePathString &basePath)
{
    PatternGroups groups;
    const QString literalBase = literalGlob(QStringView(basePath).mid(_localRoot.size()));
    const QStringList patterns = _patternsByBase.value(basePath);
    for (qsizetype index = 0; index < patterns.size(); ++index) {
        const std::optional<ExcludePattern> pattern = parsePattern(patterns.at(index), literalBase);
        if (!pattern)
            continue;
        const QString regex = convertToRegexpSyntax(pattern->glob, _wildcardsMatchSlash);
        const QString trigger = pattern->isPath
            ? convertToRegexpSyntax(extractBnameTrigger(pattern->glob, _wildcardsMatchSlash), true)
            : QString();
        if (patternCompiles(basePath, index, regex, trigger))
            groups.add(*pattern, regex, trigger);
    }
    groups.fillEmpty();
    return groups;
}

bool ExcludedFiles::patternCompiles(
    const BasePathString &basePath, qsizetype index, const QString &regex, const QString &trigger)
{
    // Compiled alone first: one bad pattern must not take its whole group down with it.
    const QRegularExpression alone(regex);
    const QRegularExpression triggerAlone(trigger);
    if (alone.isValid() && triggerAlone.isValid())
        return true;
    const QString pattern = _patternsByBase.value(basePath).value(index);
    const QString origin = _patternOriginsByBase.value(basePath).value(index);
    const QString key =
        static_cast<const QString &>(basePath) + QLatin1Char('\n') + origin + QLatin1Char('\n') + pattern;
    if (!_reportedInvalidPatterns.contains(key)) {
        _reportedInvalidPatterns.insert(key);
        qCWarning(lcExclude) << "Ignoring the invalid exclude pattern" << pattern << "of" << origin
                             << (alone.isValid() ? triggerAlone.errorString() : alone.errorString());
    }
    return false;
}

void ExcludedFiles::compilePatternGroups(const BasePathString &basePath, const PatternGroups &g)
{
    const auto options = Utility::fsCasePreserving() ? QRegularExpression::CaseInsensitiveOption
                                                     : QRegularExpression::NoPatternOption;
    auto build = [&](QMap<BasePathString, QRegularExpression> &map, const QString &pattern) {
        QRegularExpression &re = map[basePath];
        re.setPattern(pattern);
        re.setPatternOptions(options);
        re.optimize();
        if (!re.isValid())
            qCWarning(lcExclude) << "Exclude expression for" << basePath
                                 << "does not compile:" << re.errorString();
    };

    // A file name is checked against the name patterns and the names that trigger path patterns.
    build(_nameRegexFile,
        QStringLiteral("^(?P<exclude>%1)$|^(?P<excluderemove>%2)$|^(?P<trigger>%3)$")
            .arg(g.nameAnyKeep, g.nameAnyRemove, g.triggerAny));
    build(_nameRegexDir,
        QStringLiteral("^(?P<exclude>%1|%2)$|^(?P<excluderemove>%3|%4)$|^(?P<trigger>%5|%6)$")
            .arg(g.nameAnyKeep, g.nameDirKeep, g.nameAnyRemove, g.nameDirRemove, g.triggerAny, g.triggerDir));
    // A path below the base, while walking down, against the path patterns.
    build(_traversalRegexFile,
        QStringLiteral("^(?P<exclude>%1)(?:$|/)|^(?P<excluderemove>%2)(?:$|/)")
            .arg(g.pathAnyKeep, g.pathAnyRemove));
    build(_traversalRegexDir,
        QStringLiteral("^(?P<exclude>%1|%2)(?:$|/)|^(?P<excluderemove>%3|%4)(?:$|/)")
            .arg(g.pathAnyKeep, g.pathDirKeep, g.pathAnyRemove, g.pathDirRemove));
    // A whole path at once, against everything: any of its components may be the excluded one.
    build(_wholePathRegexFile,
        QStringLiteral("(?P<exclude>^(?:%1)(?:$|/)|(?:^|/)(?:%2)(?:$|/)|(?:^|/)(?:%3)/)"
                       "|(?P<excluderemove>^(?:%4)(?:$|/)|(?:^|/)(?:%5)(?:$|/)|(?:^|/)(?:%6)/)")
            .arg(g.pathAnyKeep, g.nameAnyKeep, g.nameDirKeep, g.pathAnyRemove, g.nameAnyRemove,
                g.nameDirRemove));
    build(_wholePathRegexDir,
        QStringLiteral("(?P<exclude>^(?:%1|%2)(?:$|/)|(?:^|/)(?:%3|%4)(?:$|/))"
                       "|(?P<excluderemove>^(?:%5|%6)(?:$|/)|(?:^|/)(?:%7|%8)(?:$|/))")
            .arg(g.pathAnyKeep, g.pathDirKeep, g.nameAnyKeep, g.nameDirKeep, g.pathAnyRemove, g.pathDirRemove,
                g.nameAnyRemove, g.nameDirRemove));
}

void ExcludedFiles::rebuildBaseOrder()
{
    _compiledBasesDeepestFirst.clear();
    for (auto it = _nameRegexFile.cbegin(); it != _nameRegexFile.cend(); ++it) {
        // Only base paths at or below the root can lie above an entry of the folder.
        if (it.key().startsWith(_localRoot))
            _compiledBasesDeepestFirst.append({it.key().mid(_localRoot.size()), it.key()});
    }
    std::stable_sort(_compiledBasesDeepestFirst.begin(), _compiledBasesDeepestFirst.end(),
        [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
}

template <typename Visit>
bool ExcludedFiles::forEachBaseAbove(QStringView relativePath, Visit &&visit) const
{
    for (const auto &[relative, base] : _compiledBasesDeepestFirst) {
        // relative is empty (the root) or ends in "/", so a match means strictly above.
        if (relativePath.startsWith(relative) && relativePath.size() > relative.size()) {
            if (visit(base))
                return true;
        }
    }
    return false;
}

REZOD_EXCLUDE_TYPE ExcludedFiles::traversalPatternMatch(const QString &path, ItemType filetype)
{
    const REZOD_EXCLUDE_TYPE builtIn = builtInExclusion(path, _excludeConflictFiles);
    if (builtIn != REZOD_NOT_EXCLUDED)
        return builtIn;
    if (_patternsByBase.isEmpty())
        return REZOD_NOT_EXCLUDED;

    if (filetype == ItemTypeDirectory) {
        const QString listFile = _localRoot + path + QLatin1Char('/') + perDirectoryListName;
        if (FileSystem::isReadable(listFile, QFileInfo())) {
            addExcludeFilePath(listFile);
            reloadExcludeFiles();
        }
    }
    if (filetype != ItemTypeDirectory && filetype != ItemTypeFile)
        return REZOD_NOT_EXCLUDED;

    const bool isDir = filetype == ItemTypeDirectory;
    const QStringView name = fileNameOf(path);
    REZOD_EXCLUDE_TYPE result = REZOD_NOT_EXCLUDED;

    // Base-name phase, deepest list first. A base path whose name expression does not match
    // says nothing about the lists above it, so the walk goes on to them.
    QVarLengthArray<const BasePathString *, 4> triggered;
    const bool decided = forEachBaseAbove(path, [&](const BasePathString &base) {
        const auto &map = isDir ? _nameRegexDir : _nameRegexFile;
        const auto re = map.constFind(base);
        if (re == map.cend())
            return false;
        switch (hitOf(re->match(name))) {
        case Hit::Exclude:
            result = REZOD_FILE_EXCLUDE_LIST;
            return true;
        case Hit::ExcludeRemove:
            result = REZOD_FILE_EXCLUDE_AND_REMOVE;
            return true;
        case Hit::Trigger:
            triggered.append(&base);
            return false;
        case Hit::None:
            return false;
        }
        return false;
    });
    if (decided)
        return result;

    // Path phase, only where a path pattern's base name matched.
    for (const BasePathString *base : triggered) {
        const auto &map = isDir ? _traversalRegexDir : _traversalRegexFile;
        const auto re = map.constFind(*base);
        if (re == map.cend())
            continue;
        switch (hitOf(re->match(path))) {
        case Hit::Exclude:
            return REZOD_FILE_EXCLUDE_LIST;
        case Hit::ExcludeRemove:
            return REZOD_FILE_EXCLUDE_AND_REMOVE;
        case Hit::Trigger:
        case Hit::None:
            break;
        }
    }
    return REZOD_NOT_EXCLUDED;
}

REZOD_EXCLUDE_TYPE ExcludedFiles::fullPatternMatch(const QString &path, ItemType filetype) const
{
    const REZOD_EXCLUDE_TYPE builtIn = builtInExclusion(path, _excludeConflictFiles);
    if (builtIn != REZOD_NOT_EXCLUDED)
        return builtIn;
    if (_patternsByBase.isEmpty())
        return REZOD_NOT_EXCLUDED;
    if (filetype != ItemTypeDirectory && filetype != ItemTypeFile)
        return REZOD_NOT_EXCLUDED;

    // Absolute paths under the root are matched as relative ones: the root's own components
    // are no business of the folder's patterns.
    QStringView rel(path);
    if (rel.startsWith(_localRoot))
        rel = rel.mid(_localRoot.size());

    const bool isDir = filetype == ItemTypeDirectory;
    REZOD_EXCLUDE_TYPE result = REZOD_NOT_EXCLUDED;
    forEachBaseAbove(rel, [&](const BasePathString &base) {
        const auto &map = isDir ? _wholePathRegexDir : _wholePathRegexFile;
        const auto re = map.constFind(base);
        if (re == map.cend())
            return false;
        switch (hitOf(re->match(rel))) {
        case Hit::Exclude:
            result = REZOD_FILE_EXCLUDE_LIST;
            return true;
        case Hit::ExcludeRemove:
            result = REZOD_FILE_EXCLUDE_AND_REMOVE;
            return true;
        case Hit::Trigger:
        case Hit::None:
            return false;
        }
        return false;
    });
    return result;
}

bool ExcludedFiles::isExcluded(const QString &filePath, const QString &basePath, bool skipHidden) const
{
    if (!filePath.startsWith(basePath, Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive))
        return true;
    return isExcluded(filePath, basePath, skipHidden,
        FileSystem::isDir(filePath, QFileInfo()) ? ItemTypeDirectory : ItemTypeFile);
}

bool ExcludedFiles::isExcluded(
    const QString &filePath, const QString &basePath, bool skipHidden, ItemType filetype) const
{
    const Qt::CaseSensitivity cs = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (!filePath.startsWith(basePath, cs))
        return true;

    if (skipHidden) {
        // The entry and each parent below basePath. Hidden means a dot name here: the file
        // system has no hidden flag of its own, so there is nothing further to ask it.
        QStringView p(filePath);
        if (p.endsWith(QLatin1Char('/')))
            p.chop(1);
        while (p.size() > basePath.size()) {
            const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
            const QStringView name = p.mid(slash + 1);
            if (name.startsWith(QLatin1Char('.')) && name != perDirectoryListName)
                return true;
            if (slash < 0)
                break;
            p = p.left(slash);
        }
    }

    QString rel = filePath.mid(basePath.size());
    if (rel.endsWith(QLatin1Char('/')))
        rel.chop(1);
    return fullPatternMatch(rel, filetype) != REZOD_NOT_EXCLUDED;
}
