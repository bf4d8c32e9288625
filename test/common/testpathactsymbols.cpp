// A check of the program's object files for acts on a file by its path, made from the symbols
// each object references rather than from how its source spells a call: a call the text scan
// (testpathacts) cannot read, written another way, still references the same function. Each
// object may reference such a function only where test/data/pathacts-symbols-allowed.txt gives
// the reason; the lines that make the call are pointed at from the object's source.
//
// With TOLVARY_PATHACT_SYMBOLS_PROPOSE=<file> the check writes the allow-list as the build needs
// it: the entries still used, then each new pair with a reason to review, marked TODO (which the
// check refuses until a person has written the reason) and hinted by the text scan's reasons for
// the same source:
//     TOLVARY_PATHACT_SYMBOLS_PROPOSE=/tmp/proposed.txt bash test/session.sh
//         build/bin/test/common_testpathactsymbols pathActsHaveAReason
// (one command), then compare the proposal with the list, write each TODO's reason and copy it over.
#include "pathactallowlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <optional>
#include <tuple>

namespace {

// One object file of the build, named after the source it was compiled from.
struct ObjectFile
{
    QString source; // relative to the source tree; a generated one as "<build>/..."
    QString path;
};

// A function that creates, writes, renames, removes or changes a file by its path, as nm shows
// it demangled. Reads that cannot be told from writes (an open by name) count as well.
struct Act
{
    QRegularExpression symbol;
    const char *what;
};

Act act(const char *expression, const char *what)
{
    return {QRegularExpression(QString::fromLatin1(expression)), what};
}

const QList<Act> &acts()
{
    static const QList<Act> list{
        // The C library and the system calls by path; the *at forms too, as their folder may be
        // the working one however it is written.
        act(R"(^(?:__)?(?:open|openat|creat|fopen|freopen)(?:64)?(?:_2)?$)", "opens a file by its path"),
        act(R"(^(?:rename|renameat|renameat2)$)", "renames by path"),
        act(R"(^(?:remove|unlink|unlinkat|rmdir)$)", "removes by path"),
        act(R"(^(?:__x)?(?:mkdir|mkdirat|mkfifo|mkfifoat|mknod|mknodat|link|linkat|symlink|symlinkat|bind)$)",
            "makes an entry by path"),
        act(R"(^(?:mkstemp|mkostemp|mkstemps|mkostemps)(?:64)?$|^mkdtemp$)",
            "makes a file or folder from a template path"),
        act(R"(^(?:chmod|lchmod|fchmodat|chown|lchown|fchownat|utime|utimes|lutimes|futimesat|utimensat|truncate|truncate64|setxattr|lsetxattr|removexattr|lremovexattr)$)",
            "changes a file by its path"),
        act(R"(^syscall$)", "makes a system call by number, any of those by path among them"),
        act(R"(^(?:dlsym|dlvsym)$|^QLibrary::resolve\()",
            "looks a function up by its name, any of those by path among them"),
        // Libraries that open their files by name.
        act(R"(^gzopen(?:64|_w)?$)", "opens a compressed file by its path"),
        act(R"(^sqlite3_open(?:16|_v2)?$)", "opens or creates a database by its path"),
        act(R"(^zip_open$)", "opens or creates an archive by its path"),
        act(R"(^BIO_new_file$)", "opens a file by its path"),
        // Qt's forms by name. A QFile given a name counts: a virtual open through a pointer
        // references no symbol of its own.
        act(R"(^QFile::(?:QFile\(QString const&|setFileName\())", "names a file to open"),
        act(R"(^QFile::open\(QFlags<QIODeviceBase::OpenModeFlag>(?:, QFlags<QFileDevice::Permission>)?\)$)",
            "opens a file by its name"),
        act(R"(^QFile::(?:rename|remove|setPermissions|copy|link|moveToTrash)\(|^QFile::resize\(QString const&)",
            "acts on a file by its name"),
        act(R"(^QFileDevice::(?:setFileTime|setPermissions)\()", "changes a file"),
        act(R"(^QSaveFile::(?:QSaveFile\(QString const&|open\(|commit\(|setFileName\())",
            "writes a file by its name"),
        act(R"(^QLockFile::(?:QLockFile|lock|tryLock|unlock|removeStaleLockFile)\()",
            "writes a lock file by its name"),
        act(R"(^QTemporaryFile::(?:QTemporaryFile|open|createNativeFile|rename|setFileTemplate)\()",
            "makes a temporary file by path"),
        act(R"(^QTemporaryDir::(?:QTemporaryDir|remove)\()", "makes or removes a temporary folder by path"),
        act(R"(^QDir::(?:mkdir|mkpath|rmdir|rmpath|rename|remove|removeRecursively)\()",
            "acts on a folder by path"),
        act(R"(^QSettings::QSettings\()", "writes a settings file by its name"),
        act(R"(^QSqlDatabase::open\()", "opens or creates a database by its name"),
        act(R"(^QLocalServer::(?:listen\(QString const&|removeServer\())",
            "makes or removes a socket by its name"),
        act(R"(^QNetworkDiskCache::setCacheDirectory\()", "writes a cache below a folder by its name"),
        act(R"(^(?:QImage|QPixmap)::save\(QString const&|^QImageWriter::(?:QImageWriter\(QString const&|setFileName\())",
            "writes an image by its name"),
        act(R"(^QProcess::setStandard(?:Output|Error)File\()", "writes a process's output by its name"),
        // The C++ library's.
        act(R"(^std::(?:experimental::)?filesystem::(?:v1::)?(?:__cxx11::)?(?:create_directory|create_directories|create_directory_symlink|create_hard_link|create_symlink|remove|remove_all|rename|copy|copy_file|copy_symlink|permissions|resize_file)\()",
            "acts on a file by its path"),
        act(R"(^std::(?:experimental::)?filesystem::(?:v1::)?(?:__cxx11::)?last_write_time\([^,]*, std::chrono::time_point)",
            "sets a file's time by its path"),
        act(R"(^std::basic_(?:i|o)?fstream<.*>::(?:basic_(?:i|o)?fstream|open)\((?:char const\*|std::(?:__cxx11::)?basic_string|std::filesystem))",
            "opens a stream by its path"),
        act(R"(^std::basic_filebuf<.*>::open\()", "opens a stream by its path"),
        // The program's own helpers that act on a path their caller gives: each caller counts.
        act(R"(^HVC::FileSystem::(?:rename|remove|setFileReadOnly|setFileReadOnlyWeak|setFolderMinimumPermissions|moveToTrash|setModTime|removeRecursively|setFolderPermissions|uncheckedRenameReplace)\(QString const&)",
            "a path helper acting on its caller's path"),
        act(R"(^HVC::FileSystem::FilePermissionsRestore::FilePermissionsRestore\(QString const&, HVC::FileSystem::FolderPermissions\))",
            "a path helper acting on its caller's path"),
        act(R"(^HVC::FileSystem::openAndSeekFileSharedRead\()", "a path helper opening its caller's file"),
        act(R"(^HVC::NoFollowFile::(?:NoFollowFile\(QString const&|open\(QFlags<QIODeviceBase::OpenModeFlag>\)$))",
            "names a file to open, or opens it by its name"),
        act(R"(^HVC::UploadDevice::UploadDevice\(QString const&)", "reads a file by its name for an upload"),
        act(R"(^HVC::OwnerOnly::(?:makeFile|makeFolder|openForAppend)\(QString const&)",
            "a path helper making or opening its caller's private file or folder by name"),
        act(R"(^HVC::SqlDatabase::open\w*\(QString const&)",
            "a path helper opening or creating its caller's database"),
        act(R"(^HVC::Logger::setLog(?:File|Dir)\(QString const&)",
            "a path helper writing logs where its caller names"),
    };
    return list;
}

// The *at functions: an act beneath the handle given, which may as well be the working folder
// (AT_FDCWD) however it is written, so no symbol tells one from the other. Only the door's own
// objects call them; every other object goes through the door's functions.
bool isActAt(const QString &symbol)
{
    static const QRegularExpression at(QStringLiteral(
        R"(^(?:__)?(?:openat|renameat|renameat2|unlinkat|mkdirat|mkfifoat|mknodat|linkat|symlinkat|fchmodat|fchownat|utimensat|futimesat)(?:64)?(?:_2)?$)"));
    return at.match(symbol).hasMatch();
}

// The door: the sources that open, make, change and remove entries beneath a folder's handle.
bool isDoor(const QString &source)
{
    static const QStringList door{QStringLiteral("src/common/filesystembase.cpp"),
        QStringLiteral("src/common/filesystembase_below.cpp"),
        QStringLiteral("src/common/filesystembase_place.cpp"), QStringLiteral("src/libsync/filesystem.cpp")};
    return door.contains(source);
}

// The act a symbol is; nullptr when none.
const Act *actOf(const QString &symbol)
{
    for (const Act &candidate : acts()) {
        if (candidate.symbol.match(symbol).hasMatch())
            return &candidate;
    }
    return nullptr;
}

QString sourceRoot()
{
    return QDir::cleanPath(QStringLiteral(TOLVARY_SOURCE_DIR));
}

QString buildRoot()
{
    return QDir::cleanPath(QStringLiteral(TOLVARY_BINARY_DIR));
}

// The source an object was compiled from: CMake puts <source>.o below "CMakeFiles/<target>.dir"
// in the target's build folder, with each ".." spelled "__".
QString sourceOf(
    const QString &target, const QString &sourceDir, const QString &binaryDir, const QString &object)
{
    const QString objectDir =
        QDir::cleanPath(binaryDir) + QStringLiteral("/CMakeFiles/") + target + QStringLiteral(".dir/");
    const QString cleanObject = QDir::cleanPath(object);
    if (cleanObject.startsWith(objectDir) && cleanObject.endsWith(QLatin1String(".o"))) {
        QString relative = cleanObject.mid(objectDir.size()).chopped(2);
        relative.replace(QRegularExpression(QStringLiteral(R"((^|/)__(?=/))")), QStringLiteral("\\1.."));
        const QString inSource = QDir::cleanPath(sourceDir + QLatin1Char('/') + relative);
        if (inSource.startsWith(sourceRoot() + QLatin1Char('/')) && QFileInfo::exists(inSource))
            return inSource.mid(sourceRoot().size() + 1);
        const QString inBuild = QDir::cleanPath(binaryDir + QLatin1Char('/') + relative);
        if (inBuild.startsWith(buildRoot() + QLatin1Char('/')))
            return QStringLiteral("<build>/") + inBuild.mid(buildRoot().size() + 1);
    }
    if (cleanObject.startsWith(buildRoot() + QLatin1Char('/')))
        return QStringLiteral("<build>/") + cleanObject.mid(buildRoot().size() + 1);
    return cleanObject;
}

// The objects CMake listed, "<target>\t<source folder>\t<build folder>\t<object>" a line.
QList<ObjectFile> readObjectList(const QString &listPath, QStringList *faults)
{
    QFile list(listPath);
    if (!list.open(QIODevice::ReadOnly)) {
        faults->append(
            QStringLiteral("%1: cannot read the list of objects: %2").arg(listPath, list.errorString()));
        return {};
    }
    QList<ObjectFile> objects;
    for (const QByteArray &raw : list.readAll().split('\n')) {
        if (raw.trimmed().isEmpty())
            continue;
        const QStringList fields = QString::fromUtf8(raw).split(QLatin1Char('\t'));
        if (fields.size() != 4 || fields.at(3).isEmpty()) {
            faults->append(
                QStringLiteral("%1: not a line of four fields: %2").arg(listPath, QString::fromUtf8(raw)));
            continue;
        }
        objects.append({sourceOf(fields.at(0), fields.at(1), fields.at(2), fields.at(3)), fields.at(3)});
    }
    if (objects.isEmpty())
        faults->append(QStringLiteral("%1: lists no object").arg(listPath));
    return objects;
}

QString nmProgram()
{
    const QString configured = QStringLiteral(TOLVARY_PATHACT_NM);
    if (QFileInfo(configured).isAbsolute())
        return configured;
    return QStandardPaths::findExecutable(configured);
}

// The symbols each object references and does not define, demangled, from one run of nm over all
// of them.
QHash<QString, QSet<QString>> undefinedSymbols(const QList<ObjectFile> &objects, QStringList *faults)
{
    QHash<QString, QSet<QString>> symbols;
    const QString nm = nmProgram();
    if (nm.isEmpty()) {
        faults->append(QStringLiteral("no nm: it comes with binutils (scripts/install-deps.sh)"));
        return symbols;
    }
    QStringList arguments{QStringLiteral("--undefined-only"), QStringLiteral("--demangle"),
        QStringLiteral("--print-file-name"), QStringLiteral("--")};
    for (const ObjectFile &object : objects) {
        arguments.append(object.path);
        symbols.insert(object.path, {});
    }
    QProcess process;
    process.start(nm, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        faults->append(
            QStringLiteral("%1 failed: %2 %3")
                .arg(nm, process.errorString(), QString::fromLocal8Bit(process.readAllStandardError())));
        return symbols;
    }
    // "<object>:<blanks><U or w> <symbol>"; a symbol versioned in the object ends in "@...".
    static const QRegularExpression line(QStringLiteral(R"(^(.+?):\s+[UvVwW] (.+)$)"));
    for (const QByteArray &raw : process.readAllStandardOutput().split('\n')) {
        if (raw.isEmpty())
            continue;
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(raw));
        const auto found = match.hasMatch() ? symbols.find(match.captured(1)) : symbols.end();
        if (found == symbols.end()) {
            faults->append(
                QStringLiteral("nm wrote a line of no object listed: %1").arg(QString::fromUtf8(raw)));
            continue;
        }
        QString symbol = match.captured(2).trimmed();
        if (!symbol.contains(QLatin1Char('(')) && symbol.contains(QLatin1Char('@')))
            symbol.truncate(symbol.indexOf(QLatin1Char('@')));
        found->insert(symbol);
    }
    return symbols;
}

// One path act an object references.
struct Finding
{
    QString source;
    QString symbol;
    const char *what;
};

// The path acts of each object, by its source, sorted.
QList<Finding> pathActs(const QList<ObjectFile> &objects, QStringList *faults)
{
    const QHash<QString, QSet<QString>> symbols = undefinedSymbols(objects, faults);
    QList<Finding> findings;
    for (const ObjectFile &object : objects) {
        for (const QString &symbol : symbols.value(object.path)) {
            if (const Act *found = actOf(symbol))
                findings.append({object.source, symbol, found->what});
        }
    }
    std::sort(findings.begin(), findings.end(), [](const Finding &a, const Finding &b) {
        return std::tie(a.source, a.symbol) < std::tie(b.source, b.symbol);
    });
    return findings;
}

// The name a source spells a symbol's call with: "rename" for rename and QFile::rename(...),
// "QSaveFile" for its constructor, "open" for __open64_2.
QString calledName(const QString &symbol)
{
    QString name = symbol.left(symbol.indexOf(QLatin1Char('(')));
    // Template arguments hold "::" of their own.
    static const QRegularExpression templateArguments(QStringLiteral(R"(<[^<>]*>)"));
    while (name.contains(templateArguments))
        name.remove(templateArguments);
    name = name.mid(name.lastIndexOf(QLatin1String("::")) + (name.contains(QLatin1String("::")) ? 2 : 0));
    static const QRegularExpression libcForms(QStringLiteral(R"(^(?:__x|__)?(\w+?)(?:64)?(?:_2)?$)"));
    const QRegularExpressionMatch plain = libcForms.match(name);
    return plain.hasMatch() && !symbol.contains(QLatin1Char('(')) ? plain.captured(1) : name;
}

// How a source spells the call of a symbol: its name before a bracket, a constructor's class as a
// word, a stream of the C++ library as the stream's type.
QRegularExpression spellingOf(const QString &symbol)
{
    if (symbol.startsWith(QLatin1String("std::basic_filebuf<")) || symbol.contains(QLatin1String("fstream<")))
        return QRegularExpression(QStringLiteral(R"(\b(?:i|o)?fstream\b)"));
    const QString name = QRegularExpression::escape(calledName(symbol));
    const bool constructor =
        symbol.contains(calledName(symbol) + QStringLiteral("::") + calledName(symbol) + QLatin1Char('('));
    return QRegularExpression(
        constructor ? QStringLiteral(R"(\b%1\b(?!::))").arg(name) : QStringLiteral(R"(\b%1\s*\()").arg(name));
}

// The lines of a source that may make the call, comments and preprocessor lines aside.
QList<int> candidateLines(const QString &source, const QString &symbol)
{
    QList<int> lines;
    QFile file(sourceRoot() + QLatin1Char('/') + source);
    if (source.startsWith(QLatin1String("<build>/")) || !file.open(QIODevice::ReadOnly))
        return lines;
    const QRegularExpression call = spellingOf(symbol);
    int number = 0;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        ++number;
        const QString text = QString::fromUtf8(raw).trimmed();
        if (!text.startsWith(QLatin1String("//")) && !text.startsWith(QLatin1Char('#'))
            && call.match(text).hasMatch())
            lines.append(number);
    }
    return lines;
}

QString linesText(const QList<int> &lines)
{
    if (lines.isEmpty())
        return QStringLiteral("no line of the source spells it: look at the headers it includes");
    QStringList shown;
    for (qsizetype i = 0; i < lines.size() && i < 12; ++i)
        shown.append(QString::number(lines.at(i)));
    return QStringLiteral("lines %1%2")
        .arg(shown.join(QStringLiteral(", ")), lines.size() > 12 ? QStringLiteral(", ...") : QString());
}

QString keyOf(const QString &source, const QString &symbol)
{
    return source + QLatin1Char('\n') + symbol;
}

// The text scan's reasons for a source's calls of a name, or else for all its calls: a hint for a
// new entry's reason.
QStringList textReasons(const QString &source, const QString &symbol)
{
    QStringList named;
    QStringList all;
    QFile file(QStringLiteral(TOLVARY_TEST_DATA_DIR "/pathacts-allowed.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString name = calledName(symbol);
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype hash = line.lastIndexOf(QLatin1String(" # "));
        if (!line.startsWith(source + QStringLiteral(": ")) || hash < 0)
            continue;
        const QString reason = line.mid(hash + 3).trimmed();
        QStringList &into = line.left(hash).contains(name) ? named : all;
        if (!into.contains(reason))
            into.append(reason);
    }
    return named.isEmpty() ? all : named;
}

// Why a finding is refused whatever the allow-list says: an *at function outside the door. Empty
// for any other.
QString outsideTheDoor(const Finding &finding)
{
    if (!isActAt(finding.symbol) || isDoor(finding.source))
        return {};
    return QStringLiteral("%1: %2 (%3): an *at function outside the door's own sources, which cannot "
                          "tell a handle from the working folder; call FileSystem's *Below functions; %4")
        .arg(finding.source, finding.symbol, QLatin1String(finding.what),
            linesText(candidateLines(finding.source, finding.symbol)));
}

const char allowListName[] = "pathacts-symbols-allowed.txt";

QString allowListPath()
{
    return QStringLiteral(TOLVARY_TEST_DATA_DIR "/") + QLatin1String(allowListName);
}

} // namespace

class TestPathActSymbols : public QObject
{
    Q_OBJECT

private slots:
    // Each planted snippet, compiled as the libraries are, is flagged for the act it makes however
    // its source spells it; the one that acts only on handles is not.
    void flagsPlantedActs_data()
    {
        QTest::addColumn<QString>("plant");
        // Each symbol must be flagged; one that differs with the optimisation lists its forms, a
        // line each, and any of them will do.
        QTest::addColumn<QStringList>("symbols");

        const auto row = [](const char *name, const char *plant, QStringList symbols) {
            QTest::newRow(name)
                << QStringLiteral("test/common/pathactplants/%1.cpp").arg(QLatin1String(plant)) << symbols;
        };
        row("unqualified rename", "unqualifiedrename", {QStringLiteral("rename")});
        row("unqualified mkdir", "unqualifiedmkdir", {QStringLiteral("mkdir")});
        row("file held by a smart pointer, opened for writing", "heldfileopen",
            {QStringLiteral("QFile::QFile(QString const&)")});
        row("settings named by a path", "settingsonpath",
            {QStringLiteral("QSettings::QSettings(QString const&, QString const&, QObject*)")});
        row("gzip stream by path", "gzipopen", {QStringLiteral("gzopen")});
        row("stdio stream by path", "stdioopen", {QStringLiteral("fopen")});
        row("working folder held in a variable", "heldworkingfolder", {QStringLiteral("unlinkat")});
        row("rename through a chained folder", "chainedfolderrename",
            {QStringLiteral("QDir::rename(QString const&, QString const&)")});
        row("removal through a namespace alias", "aliasedremove",
            {QStringLiteral(
                "std::filesystem::remove(std::filesystem::__cxx11::path const&, std::error_code&)")});
        row("database opened by path", "sqliteopen", {QStringLiteral("sqlite3_open_v2")});
        row("save file through a template", "heldsavefile",
            {QStringLiteral("QSaveFile::QSaveFile(QString const&)"), QStringLiteral("QSaveFile::commit()")});
        row("folders made inside a lambda", "lambdamkpath",
            {QStringLiteral("QDir::mkpath(QString const&) const")});
        // Unoptimised, the stream's constructor is called instead of being inlined.
        row("C++ stream by path", "streamopen",
            {QStringLiteral(
                "std::basic_filebuf<char, std::char_traits<char> >::open(char const*, std::_Ios_Openmode)\n"
                "std::basic_ofstream<char, std::char_traits<char> >::basic_ofstream(char const*, "
                "std::_Ios_Openmode)")});
        row("the program's own path helper", "helperbyname",
            {QStringLiteral("HVC::FileSystem::remove(QString const&, QString*)")});
        row("acts on handles only", "actsonhandles", {});
    }

    // An *at call outside the door is refused however its folder is written and whatever the
    // allow-list says, a removal from the working folder held in a variable among them; the same
    // calls in the door stand on their reasons.
    void actsAtOnlyInTheDoor_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<bool>("refused");
        const QString plant = QStringLiteral("test/common/pathactplants/heldworkingfolder.cpp");
        const QString vfs = QStringLiteral("src/gui/folder_vfs.cpp");
        const QString below = QStringLiteral("src/common/filesystembase_below.cpp");
        QTest::newRow("working folder held in a variable") << plant << QStringLiteral("unlinkat") << true;
        QTest::newRow("the same in a window's source") << vfs << QStringLiteral("unlinkat") << true;
        QTest::newRow("fortified open beneath a handle") << vfs << QStringLiteral("__openat64_2") << true;
        QTest::newRow("rename beneath handles") << vfs << QStringLiteral("renameat2") << true;
        QTest::newRow("times from a handle") << vfs << QStringLiteral("utimensat") << true;
        QTest::newRow("the door's removal") << below << QStringLiteral("unlinkat") << false;
        QTest::newRow("a removal by path elsewhere") << vfs << QStringLiteral("unlink") << false;
    }

    void actsAtOnlyInTheDoor()
    {
        QFETCH(QString, source);
        QFETCH(QString, symbol);
        QFETCH(bool, refused);
        const Act *found = actOf(symbol);
        QVERIFY(found);
        QCOMPARE(!outsideTheDoor({source, symbol, found->what}).isEmpty(), refused);
    }

    // The planted removal from a working folder held in a variable, compiled as the program is,
    // is refused by the whole check.
    void plantedActAtIsRefused()
    {
        QStringList faults;
        QList<ObjectFile> objects;
        for (const ObjectFile &object : readObjectList(QStringLiteral(TOLVARY_PATHACT_PLANTS), &faults)) {
            if (object.source.endsWith(QLatin1String("/heldworkingfolder.cpp")))
                objects.append(object);
        }
        QCOMPARE(objects.size(), 1);
        const QList<Finding> findings = pathActs(objects, &faults);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        QStringList refused;
        for (const Finding &finding : findings) {
            if (!outsideTheDoor(finding).isEmpty())
                refused.append(finding.symbol);
        }
        QCOMPARE(refused, QStringList{QStringLiteral("unlinkat")});
    }

    void flagsPlantedActs()
    {
        QFETCH(QString, plant);
        QFETCH(QStringList, symbols);
        QStringList faults;
        QList<ObjectFile> objects;
        for (const ObjectFile &object : readObjectList(QStringLiteral(TOLVARY_PATHACT_PLANTS), &faults)) {
            if (object.source == plant)
                objects.append(object);
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        QVERIFY2(objects.size() == 1, qPrintable(QStringLiteral("no object of %1 in the build").arg(plant)));
        const QList<Finding> findings = pathActs(objects, &faults);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        QStringList flagged;
        for (const Finding &finding : findings) {
            QCOMPARE(finding.source, plant);
            flagged.append(finding.symbol);
        }
        if (symbols.isEmpty()) {
            QVERIFY2(flagged.isEmpty(), qPrintable(flagged.join(QLatin1Char('\n'))));
            return;
        }
        QString first;
        for (const QString &forms : std::as_const(symbols)) {
            QString found;
            for (const QString &form : forms.split(QLatin1Char('\n'))) {
                if (flagged.contains(form))
                    found = form;
            }
            QVERIFY2(!found.isEmpty(),
                qPrintable(forms + QStringLiteral(" not among: ") + flagged.join(QStringLiteral("; "))));
            if (first.isEmpty())
                first = found;
        }
        // The line that makes the act is pointed at: the one marked in the plant.
        QFile source(sourceRoot() + QLatin1Char('/') + plant);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = source.readAll().split('\n');
        int marked = 0;
        while (marked < lines.size() && !lines.at(marked).contains("// planted"))
            ++marked;
        QVERIFY(marked < lines.size());
        const QList<int> candidates = candidateLines(plant, first);
        QVERIFY2(candidates.contains(marked + 1), qPrintable(linesText(candidates)));
    }

    // Every path act an object of the program references has its reason on the allow-list, and
    // every entry there is still referenced.
    // Every request of the program is made by an AccessManager, whose createRequest bounds its
    // reply and hands it to the connection breaker: no object but that class's own makes a plain
    // access manager, however it spells it (the remote-wipe check, the update check, the tray's
    // images, the QML engine's requests all come through it).
    void everyAccessManagerIsTheProgramsOwn()
    {
        QStringList faults;
        const QList<ObjectFile> objects = readObjectList(QStringLiteral(TOLVARY_PATHACT_OBJECTS), &faults);
        const auto symbols = undefinedSymbols(objects, &faults);
        static const QRegularExpression plainConstructor(
            QStringLiteral(R"(^QNetworkAccessManager::QNetworkAccessManager\()"));
        int makers = 0;
        for (const ObjectFile &object : objects) {
            for (const QString &symbol : symbols.value(object.path)) {
                if (!plainConstructor.match(symbol).hasMatch())
                    continue;
                if (object.source == QLatin1String("src/libsync/accessmanager.cpp"))
                    ++makers;
                else
                    faults
                        << QStringLiteral("%1 makes a plain access manager: %2").arg(object.source, symbol);
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        // The check sees the one that is allowed.
        QCOMPARE(makers, 1);
    }

    // placeOf answers a place beneath "/" for a path outside every sync folder, so what it places
    // is acted on wherever the path leads at that instant. A folder's file acted on at a person's
    // request is placed by placeInSyncFolder, which answers that folder or nothing: placeOf is
    // referenced only where the path is the program's own or the user's own choice, whatever
    // source a new caller is written in.
    void placesBeneathTheSlashAreTheProgramsOwn()
    {
        static const QHash<QString, const char *> allowed{
            {QStringLiteral("src/common/filesystembase_below.cpp"), "the user's data folder, for the trash"},
            {QStringLiteral("src/gui/syncrunfilelog.cpp"),
                "the folder of the sync run logs, the program's own"},
            {QStringLiteral("src/gui/generalsettings_debugarchive.cpp"),
                "the debug archive the user named in the save dialog"},
        };
        QStringList faults;
        const QList<ObjectFile> objects = readObjectList(QStringLiteral(TOLVARY_PATHACT_OBJECTS), &faults);
        const auto symbols = undefinedSymbols(objects, &faults);
        static const QRegularExpression placeOf(QStringLiteral(R"(^HVC::FileSystem::placeOf\()"));
        QSet<QString> callers;
        for (const ObjectFile &object : objects) {
            for (const QString &symbol : symbols.value(object.path)) {
                if (!placeOf.match(symbol).hasMatch())
                    continue;
                callers.insert(object.source);
                if (!allowed.contains(object.source))
                    faults << QStringLiteral("%1 places a path with placeOf, which may answer \"/\": %2")
                                  .arg(object.source, symbol);
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        // The check sees the callers it allows, and none of them is gone.
        QCOMPARE(callers, QSet<QString>(allowed.keyBegin(), allowed.keyEnd()));
    }

    void pathActsHaveAReason()
    {
        QStringList faults;
        const QList<ObjectFile> objects = readObjectList(QStringLiteral(TOLVARY_PATHACT_OBJECTS), &faults);
        const QList<Finding> findings = pathActs(objects, &faults);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));

        QFile list(allowListPath());
        QVERIFY2(list.open(QIODevice::ReadOnly), qPrintable(allowListPath()));
        QList<QByteArray> listLines = list.readAll().split('\n');
        QMap<QString, PathActs::AllowedAct> allowed;
        int number = 0;
        for (const QByteArray &raw : std::as_const(listLines)) {
            ++number;
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            const auto entry = PathActs::parseAllowedAct(line, number);
            if (!entry)
                faults << QStringLiteral("%1:%2: not \"<source>: <symbol> # <reason>\"")
                              .arg(QLatin1String(allowListName))
                              .arg(number);
            else
                allowed.insert(keyOf(entry->place, entry->act), *entry);
        }

        QSet<QString> used;
        QStringList proposed;
        for (const Finding &finding : findings) {
            const QString key = keyOf(finding.source, finding.symbol);
            if (const QString fault = outsideTheDoor(finding); !fault.isEmpty()) {
                // No reason on the list excuses it, and a line naming it counts as stale.
                faults << fault;
                continue;
            }
            if (allowed.contains(key)) {
                used.insert(key);
                continue;
            }
            faults << QStringLiteral("%1: %2 (%3): not on %4; %5")
                          .arg(finding.source, finding.symbol, QLatin1String(finding.what),
                              QLatin1String(allowListName),
                              linesText(candidateLines(finding.source, finding.symbol)));
            const QStringList hints = textReasons(finding.source, finding.symbol);
            proposed << QStringLiteral("%1: %2 # TODO %3")
                            .arg(finding.source, finding.symbol,
                                hints.isEmpty() ? QStringLiteral("(no reason in pathacts-allowed.txt)")
                                                : hints.join(QStringLiteral(" | ")));
        }
        QStringList stale;
        for (auto it = allowed.cbegin(); it != allowed.cend(); ++it) {
            if (!used.contains(it.key())) {
                faults << QStringLiteral("%1:%2: no object references it any more: %3: %4")
                              .arg(QLatin1String(allowListName))
                              .arg(it->line)
                              .arg(it->place, it->act);
                stale << QString::number(it->line);
            }
        }

        const QString proposal = qEnvironmentVariable("TOLVARY_PATHACT_SYMBOLS_PROPOSE");
        if (!proposal.isEmpty()) {
            QFile out(proposal);
            QVERIFY2(out.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(proposal));
            number = 0;
            for (const QByteArray &raw : std::as_const(listLines)) {
                ++number;
                // The last line's break ends the file, no line after it.
                if (!stale.contains(QString::number(number))
                    && !(number == listLines.size() && raw.isEmpty()))
                    out.write(raw + '\n');
            }
            for (const QString &line : std::as_const(proposed))
                out.write(line.toUtf8() + '\n');
        }

        // One line each: a failure message would be cut.
        for (const QString &fault : std::as_const(faults))
            qWarning().noquote() << fault;
        QVERIFY2(faults.isEmpty(), "path acts without a reason, or reasons without a path act: listed above");
    }
};

QTEST_GUILESS_MAIN(TestPathActSymbols)
#include "testpathactsymbols.moc"
