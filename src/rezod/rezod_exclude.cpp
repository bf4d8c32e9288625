// Exclude-list reading, pattern translation and matching for ExcludedFiles.
#include "rezod_exclude.h"

#include "filesystembase.h"
#include "utility.h"
#include "version.h"

#include <QFileInfo>
#include <QLoggingCategory>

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

// Whether the version (a, b, c) stands in relation op to the other.
bool compareVersions(const ExcludedFiles::Version &client, const QByteArray &op, const ExcludedFiles::Version &given, bool *known)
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
        for (const char *word : { "CON", "PRN", "AUX", "NUL" }) {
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
    const BasePathString base = fileName.compare(folderListName, Qt::CaseInsensitive) == 0 ? BasePathString(_localRoot)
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

void ExcludedFiles::appendPattern(const BasePathString &basePath, const QString &pattern, const QString &origin)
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
            QFile file(files.at(i));
            if (!file.exists()) {
                files.removeAt(i);
                continue;
            }
            if (!file.open(QIODevice::ReadOnly)) {
                qWarning() << "System exclude list file could not be opened:" << file.fileName();
                success = false;
            } else {
                readExcludeFile(it.key(), file);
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
    readExcludeFile(base, file);
    if (!_patternsByBase.value(base).isEmpty())
        prepare(base);
}

void ExcludedFiles::readExcludeFile(const BasePathString &basePath, QFile &file)
{
    // The key exists from now on, even for a list without patterns.
    _patternsByBase[basePath];
    _patternOriginsByBase[basePath];
    const QString fileName = file.fileName();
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
        appendPattern(basePath, QString::fromUtf8(line), fileName + QLatin1Char(':') + QString::number(lineNumber));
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

QString ExcludedFiles::convertToRegexpSyntax(QString exclude, bool wildcardsMatchSlash)
{
    QString regex;
    regex.reserve(exclude.size() * 2);
    const qsizetype len = exclude.size();
    qsizetype runStart = 0;
    // The ordinary characters since runStart, escaped as a whole.
    QString pendingRun;
    auto flush = [&](qsizetype end) {
        pendingRun += QStringView(exclude).mid(runStart, end - runStart);
        if (!pendingRun.isEmpty())
            regex += QRegularExpression::escape(pendingRun);
        pendingRun.clear();
    };
    qsizetype i = 0;
    while (i < len) {
        const QChar c = exclude.at(i);
        if (c == QLatin1Char('*')) {
            flush(i);
            regex += wildcardsMatchSlash ? QLatin1String(".*") : QLatin1String("[^/]*");
            runStart = ++i;
        } else if (c == QLatin1Char('?')) {
            flush(i);
            regex += wildcardsMatchSlash ? QLatin1String(".") : QLatin1String("[^/]");
            runStart = ++i;
        } else if (c == QLatin1Char('[')) {
            qsizetype j = i + 1;
            while (j < len) {
                if (exclude.at(j) == QLatin1Char(']'))
                    break;
                if (exclude.at(j) == QLatin1Char('\\') && j + 1 < len - 1 && exclude.at(j + 1) == QLatin1Char(']'))
                    ++j;
                ++j;
            }
            flush(i);
            if (j >= len) {
                regex += QLatin1String("\\[");
                runStart = ++i;
            } else {
                QString cls = exclude.mid(i, j - i + 1);
                if (cls.startsWith(QLatin1String("[!")))
                    cls[1] = QLatin1Char('^');
                regex += cls;
                i = j + 1;
                runStart = i;
            }
        } else if (c == QLatin1Char('\\')) {
            if (i + 1 >= len) {
                flush(i);
                regex += QLatin1String("\\\\");
                runStart = ++i;
            } else {
                const QChar next = exclude.at(i + 1);
                if (next == QLatin1Char('*') || next == QLatin1Char('?') || next == QLatin1Char('[')
                    || next == QLatin1Char('\\')) {
                    flush(i);
                    regex += QRegularExpression::escape(QString(next));
                    i += 2;
                    runStart = i;
                } else {
                    // A literal backslash and the character after it join the run.
                    i += 2;
                }
            }
        } else {
            ++i;
        }
    }
    flush(len);
    return regex;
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

void ExcludedFiles::prepare(const BasePathString &basePath)
{
    QString pathAnyKeep, pathAnyRemove, pathDirKeep, pathDirRemove;
    QString nameAnyKeep, nameAnyRemove, nameDirKeep, nameDirRemove;
    QString triggerAny, triggerDir;
    auto append = [](QString &group, const QString &regex) {
        if (!group.isEmpty())
            group += QLatin1Char('|');
        group += regex;
    };

    // The base path's own name is literal text in front of a path pattern: a directory called
    // "Photos [2023]" must not turn into a character class.
    QString relBase;
    for (const QChar c : QStringView(basePath).mid(_localRoot.size())) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char('\\'))
            relBase += QLatin1Char('\\');
        relBase += c;
    }
    const QStringList patterns = _patternsByBase.value(basePath);
    const QStringList origins = _patternOriginsByBase.value(basePath);
    for (qsizetype index = 0; index < patterns.size(); ++index) {
        QString pattern = patterns.at(index);
        if (pattern.isEmpty() || pattern.at(0) == QLatin1Char('\n') || pattern.at(0) == QLatin1Char('\r'))
            continue;
        const bool dirOnly = pattern.endsWith(QLatin1Char('/'));
        if (dirOnly)
            pattern.chop(1);
        const bool remove = pattern.startsWith(QLatin1Char(']'));
        if (remove)
            pattern.remove(0, 1);
        const bool isPathPattern = pattern.contains(QLatin1Char('/'));
        if (isPathPattern)
            pattern.prepend(relBase);

        const QString regex = convertToRegexpSyntax(pattern, _wildcardsMatchSlash);
        const QString trigger = isPathPattern ? convertToRegexpSyntax(extractBnameTrigger(pattern, _wildcardsMatchSlash), true)
                                              : QString();

        // Compiled alone first: one bad pattern must not take its whole group down with it.
        const QRegularExpression alone(regex);
        const QRegularExpression triggerAlone(trigger);
        if (!alone.isValid() || !triggerAlone.isValid()) {
            const QString origin = origins.value(index);
            const QString key = static_cast<const QString &>(basePath) + QLatin1Char('\n') + origin + QLatin1Char('\n') + patterns.at(index);
            if (!_reportedInvalidPatterns.contains(key)) {
                _reportedInvalidPatterns.insert(key);
                qCWarning(lcExclude) << "Ignoring the invalid exclude pattern" << patterns.at(index) << "of" << origin
                                     << (alone.isValid() ? triggerAlone.errorString() : alone.errorString());
            }
            continue;
        }

        if (isPathPattern) {
            if (dirOnly)
                append(remove ? pathDirRemove : pathDirKeep, regex);
            else
                append(remove ? pathAnyRemove : pathAnyKeep, regex);
            append(dirOnly ? triggerDir : triggerAny, trigger);
        } else if (dirOnly) {
            append(remove ? nameDirRemove : nameDirKeep, regex);
        } else {
            append(remove ? nameAnyRemove : nameAnyKeep, regex);
        }
    }

    for (QString *group : { &pathAnyKeep, &pathAnyRemove, &pathDirKeep, &pathDirRemove, &nameAnyKeep,
             &nameAnyRemove, &nameDirKeep, &nameDirRemove, &triggerAny, &triggerDir }) {
        if (group->isEmpty())
            *group = QStringLiteral("a^");
    }

    const auto options = Utility::fsCasePreserving() ? QRegularExpression::CaseInsensitiveOption
                                                     : QRegularExpression::NoPatternOption;
    auto build = [&](QMap<BasePathString, QRegularExpression> &map, const QString &pattern) {
        QRegularExpression &re = map[basePath];
        re.setPattern(pattern);
        re.setPatternOptions(options);
        re.optimize();
        if (!re.isValid())
            qCWarning(lcExclude) << "Exclude expression for" << basePath << "does not compile:" << re.errorString();
    };

    build(_nameRegexFile,
        QStringLiteral("^(?P<exclude>%1)$|^(?P<excluderemove>%2)$|^(?P<trigger>%3)$").arg(nameAnyKeep, nameAnyRemove, triggerAny));
    build(_nameRegexDir,
        QStringLiteral("^(?P<exclude>%1|%2)$|^(?P<excluderemove>%3|%4)$|^(?P<trigger>%5|%6)$")
            .arg(nameAnyKeep, nameDirKeep, nameAnyRemove, nameDirRemove, triggerAny, triggerDir));
    build(_traversalRegexFile,
        QStringLiteral("^(?P<exclude>%1)(?:$|/)|^(?P<excluderemove>%2)(?:$|/)").arg(pathAnyKeep, pathAnyRemove));
    build(_traversalRegexDir,
        QStringLiteral("^(?P<exclude>%1|%2)(?:$|/)|^(?P<excluderemove>%3|%4)(?:$|/)")
            .arg(pathAnyKeep, pathDirKeep, pathAnyRemove, pathDirRemove));
    build(_wholePathRegexFile,
        QStringLiteral("(?P<exclude>^(?:%1)(?:$|/)|(?:^|/)(?:%2)(?:$|/)|(?:^|/)(?:%3)/)"
                       "|(?P<excluderemove>^(?:%4)(?:$|/)|(?:^|/)(?:%5)(?:$|/)|(?:^|/)(?:%6)/)")
            .arg(pathAnyKeep, nameAnyKeep, nameDirKeep, pathAnyRemove, nameAnyRemove, nameDirRemove));
    build(_wholePathRegexDir,
        QStringLiteral("(?P<exclude>^(?:%1|%2)(?:$|/)|(?:^|/)(?:%3|%4)(?:$|/))"
                       "|(?P<excluderemove>^(?:%5|%6)(?:$|/)|(?:^|/)(?:%7|%8)(?:$|/))")
            .arg(pathAnyKeep, pathDirKeep, nameAnyKeep, nameDirKeep, pathAnyRemove, pathDirRemove, nameAnyRemove,
                nameDirRemove));
    rebuildBaseOrder();
}

void ExcludedFiles::rebuildBaseOrder()
{
    _compiledBasesDeepestFirst.clear();
    for (auto it = _nameRegexFile.cbegin(); it != _nameRegexFile.cend(); ++it) {
        // Only base paths at or below the root can lie above an entry of the folder.
        if (it.key().startsWith(_localRoot))
            _compiledBasesDeepestFirst.append({ it.key().mid(_localRoot.size()), it.key() });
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

    const ItemType filetype = FileSystem::isDir(filePath, QFileInfo()) ? ItemTypeDirectory : ItemTypeFile;
    QString rel = filePath.mid(basePath.size());
    if (rel.endsWith(QLatin1Char('/')))
        rel.chop(1);
    return fullPatternMatch(rel, filetype) != REZOD_NOT_EXCLUDED;
}
