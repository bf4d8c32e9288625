// The exclusion rules of one local folder: exclude lists (the shipped or user list, and
// ".sync-exclude.lst" files inside the tree), patterns added in code, and built-in rules.
#pragma once

#include "rezodlib.h"
#include "syncenums.h"

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <tuple>

// The result of an exclusion test. The rules produce NOT_EXCLUDED, SILENTLY_EXCLUDED,
// EXCLUDE_AND_REMOVE, EXCLUDE_LIST, LONG_FILENAME, CONFLICT and CASE_CLASH_CONFLICT; discovery
// assigns the others after its own name checks.
enum REZOD_EXCLUDE_TYPE {
    REZOD_NOT_EXCLUDED = 0,
    // Sync journals, the folder watcher's test files, desktop.ini: excluded and not reported.
    REZOD_FILE_SILENTLY_EXCLUDED = 1,
    // Matched a pattern written with a leading "]"; treated like SILENTLY_EXCLUDED.
    REZOD_FILE_EXCLUDE_AND_REMOVE = 2,
    REZOD_FILE_EXCLUDE_LIST = 3,
    REZOD_FILE_EXCLUDE_INVALID_CHAR = 4,
    REZOD_FILE_EXCLUDE_TRAILING_SPACE = 5,
    // The base name is longer than 254 UTF-16 code units.
    REZOD_FILE_EXCLUDE_LONG_FILENAME = 6,
    REZOD_FILE_EXCLUDE_HIDDEN = 7,
    REZOD_FILE_EXCLUDE_STAT_FAILED = 8,
    REZOD_FILE_EXCLUDE_CONFLICT = 9,
    REZOD_FILE_EXCLUDE_CASE_CLASH_CONFLICT = 10,
    REZOD_FILE_EXCLUDE_CANNOT_ENCODE = 11,
    REZOD_FILE_EXCLUDE_SERVER_BLACKLISTED = 12,
    REZOD_FILE_EXCLUDE_LEADING_SPACE = 13,
    REZOD_FILE_EXCLUDE_LEADING_AND_TRAILING_SPACE = 14,
};

// Expands the escapes of an exclude-file line in place: a backslash before ', ", ? or # gives
// that character alone, one before a, b, f, n, r, t or v the control character, one before
// anything else stays with it. A backslash at the very end stays as it is.
TOLVARY_REZOD_EXPORT void rezod_exclude_expand_escapes(QByteArray &input);

// Whether a name is reserved on Windows (drive names, CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or
// without an extension, CLOCK$, $Recycle.Bin), compared without regard to case.
TOLVARY_REZOD_EXPORT bool rezod_is_windows_reserved_word(const QStringView &filename);

// The exclusion rules of one local folder. Lives on the main thread and takes no lock: the walk
// (traversalPatternMatch) registers and reloads per-directory lists as it goes, so no other
// thread may test paths meanwhile. Call order: construct, register lists and set switches,
// reloadExcludeFiles(), then test; reload whenever the lists may have changed.
//
// Patterns live per base path (an absolute directory path ending in "/"): the folder-wide lists
// under the local root, a ".sync-exclude.lst" under its own directory. Each base path's patterns
// are compiled into six expressions; a pattern that does not compile on its own is dropped with
// a warning naming its file and line, so it cannot disable its neighbours.
class TOLVARY_REZOD_EXPORT ExcludedFiles : public QObject
{
    Q_OBJECT
public:
    // A base-path key: an absolute directory path ending in "/", ordered case-sensitively.
    class BasePathString : public QString
    {
    public:
        BasePathString() = default;
        BasePathString(const QString &other)
            : QString(other)
        {
        }
        BasePathString(QString &&other)
            : QString(std::move(other))
        {
        }
    };

    // (major, minor, patch), what "#!version" directives compare against.
    using Version = std::tuple<int, int, int>;

    // localPath: the folder's root, absolute and ending in "/". Nothing is read yet.
    explicit ExcludedFiles(const QString &localPath);
    ~ExcludedFiles() override;

    // Registers an exclude list; nothing is read until the next reload. A list named
    // "sync-exclude.lst" (any case) applies to the whole folder, any other below its directory.
    void addExcludeFilePath(const QString &path);

    // Whether the built-in rules exclude conflict copies; from the next test on.
    void setExcludeConflictFiles(bool value);

    // A pattern in exclude-file syntax without escape expansion, under the local root or under
    // basePath. A lone "*" is ignored.
    void addManualExclude(const QString &expr);
    void addManualExclude(const QString &expr, const QString &basePath);
    void clearManualExcludes();

    // Whether "*" and "?" match "/" as well; recompiles everything.
    void setWildcardsMatchSlash(bool value);

    // Takes effect at the next reading of a list.
    void setClientVersion(Version version);

    // Whether the line after directive stays, judged against the client version. A malformed
    // directive keeps it.
    bool versionDirectiveKeepNextLine(const QByteArray &directive) const;

    // Every pattern in force, each once, in no defined order.
    QStringList activeExcludePatterns() const;

    // Compiles the six expressions of one base path, or of every base path anew.
    void prepare(const BasePathString &basePath);
    void prepare();

    // The result for an entry met while walking the tree from the root downwards. path is
    // relative to the local root, without leading or trailing "/". Registers and loads the
    // ".sync-exclude.lst" of a directory it is asked about.
    REZOD_EXCLUDE_TYPE traversalPatternMatch(const QString &path, ItemType filetype);

    // The result for a relative path, all its parents considered, without the walk.
    REZOD_EXCLUDE_TYPE fullPatternMatch(const QString &path, ItemType filetype) const;

    // Whether the absolute filePath below basePath is excluded. Paths outside basePath are.
    // With skipHidden, a dot name at any level below basePath is too.
    bool isExcluded(const QString &filePath, const QString &basePath, bool skipHidden) const;
    // The same for an entry of known type, such as one a server listing names: the disk is not
    // asked, and a directory there only counts as one for directory patterns.
    bool isExcluded(
        const QString &filePath, const QString &basePath, bool skipHidden, ItemType filetype) const;

    // The regular-expression text of one pattern.
    static QString convertToRegexpSyntax(QString exclude, bool wildcardsMatchSlash);

    // The part of a path pattern sure to lie in the base name of whatever it matches.
    static QString extractBnameTrigger(const QString &exclude, bool wildcardsMatchSlash);

public slots:
    // Re-reads every registered list and re-applies the manual patterns. False when a list that
    // exists could not be opened (the others are still read). A folder's ".sync-exclude.lst" is
    // read beneath the local root without following a link; the program's lists by their names.
    // Either is read only as a regular file: a link, FIFO, socket or device there is no list,
    // never read nor waited for, and no failure; a folder there fails as an unreadable list.
    bool reloadExcludeFiles();

    // Appends the patterns of one opened list to basePath's and recompiles it.
    void loadExcludeFilePatterns(const QString &basePath, QFile &file);

private:
    // Opens a registered list for reading; -1 with errno (ENOENT: nothing there) and error set.
    // Only a regular file is taken, and the open never waits on a FIFO.
    int openList(const QString &path, QString *error) const;
    // Reads one list, named fileName in warnings, into _patternsByBase; leaves compiling to the
    // caller.
    void readExcludeFile(const BasePathString &basePath, QFile &file, const QString &fileName);

    void appendPattern(const BasePathString &basePath, const QString &pattern, const QString &origin);

    // The directory part of path, "/" included, ignoring a trailing "/"; empty when there is none.
    static BasePathString parentBasePath(const QString &path);

    // The base paths with compiled expressions, deepest first, that lie at or above the
    // entry at relativePath.
    template <typename Visit>
    bool forEachBaseAbove(QStringView relativePath, Visit &&visit) const;

    // The steps of prepare(basePath): translate the base path's patterns into groups (leaving out,
    // with one warning each, those that do not compile), then compile the groups' expressions.
    struct PatternGroups;
    PatternGroups translatePatterns(const BasePathString &basePath);
    bool patternCompiles(
        const BasePathString &basePath, qsizetype index, const QString &regex, const QString &trigger);
    void compilePatternGroups(const BasePathString &basePath, const PatternGroups &groups);

    void rebuildBaseOrder();

    QString _localRoot;
    QMap<BasePathString, QStringList> _excludeFilesByBase;
    QMap<BasePathString, QStringList> _manualPatternsByBase;
    QMap<BasePathString, QStringList> _patternsByBase;
    // Where each pattern of _patternsByBase came from ("file:line" or "manual pattern"), index for index.
    QMap<BasePathString, QStringList> _patternOriginsByBase;

    QMap<BasePathString, QRegularExpression> _nameRegexFile;
    QMap<BasePathString, QRegularExpression> _nameRegexDir;
    QMap<BasePathString, QRegularExpression> _traversalRegexFile;
    QMap<BasePathString, QRegularExpression> _traversalRegexDir;
    QMap<BasePathString, QRegularExpression> _wholePathRegexFile;
    QMap<BasePathString, QRegularExpression> _wholePathRegexDir;

    // The compiled base paths below the local root, as paths relative to it ("" for the root,
    // else ending in "/"), longest first: the order in which a walk upwards meets them.
    QList<std::pair<QString, BasePathString>> _compiledBasesDeepestFirst;

    // Invalid patterns already reported, so a reload does not repeat the warning.
    QSet<QString> _reportedInvalidPatterns;

    bool _excludeConflictFiles = true;
    bool _wildcardsMatchSlash = false;
    Version _clientVersion;
};
