// Local-file steps for tests.
#include "localfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

// Opening with WriteOnly alone truncates, so an earlier file at path loses its old content first.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

std::shared_ptr<HVC::UploadSource> uploadSourceOf(const QString &path)
{
    // For a bare name without a slash, path() gives ".", so the folder is then the working
    // directory.
    const QFileInfo info(path);
    QString error;
    return HVC::UploadSource::openBelow(info.path(), info.fileName(), 0, 0, &error);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int modeOf(const QString &path)
{
    struct stat st;
    // lstat looks at a link itself, so a dangling link still has a mode and entryExists reports it
    // as present.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

bool setMode(const QString &path, int mode)
{
    // chmod follows a final link, unlike modeOf: on a link this changes the target's bits.
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

bool entryExists(const QString &path)
{
    return modeOf(path) >= 0;
}

bool makeDir(const QString &path, int mode)
{
    // mkpath also succeeds when the folder exists. The mode is set by chmod afterwards, so the
    // umask takes nothing from it.
    return QDir().mkpath(path) && setMode(path, mode);
}

bool makeSymlink(const QString &target, const QString &link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

QStringList entriesBelow(const QString &folder)
{
    QStringList found;
    // System is needed to list dangling links. Without FollowSymlinks, a linked folder is listed
    // but not entered.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    // Cuts the folder and one slash: below "/tmp/a", "/tmp/a/b/c" becomes "b/c". The folder is
    // therefore passed without a trailing slash.
    while (it.hasNext())
        found.append(it.next().mid(folder.size() + 1));
    found.sort();
    return found;
}

QStringList stateBelow(const QString &folder)
{
    QStringList state;
    // The empty name stands for the folder itself, whose line comes first.
    const QStringList names = QStringList{QString()} + entriesBelow(folder);
    for (const QString &name : names) {
        const QString path = name.isEmpty() ? folder : folder + QLatin1Char('/') + name;
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            state.append(name + QStringLiteral(" gone"));
            continue;
        }
        state.append(QStringLiteral("%1 type %2 mode %3 size %4 mtime %5.%6 ctime %7.%8 owner %9:%10")
                         .arg(name)
                         .arg(st.st_mode & S_IFMT, 0, 8)
                         .arg(st.st_mode & 07777, 0, 8)
                         .arg(qint64(st.st_size))
                         .arg(qint64(st.st_mtim.tv_sec))
                         .arg(qint64(st.st_mtim.tv_nsec))
                         .arg(qint64(st.st_ctim.tv_sec))
                         .arg(qint64(st.st_ctim.tv_nsec))
                         .arg(st.st_uid)
                         .arg(st.st_gid));
    }
    return state;
}

} // namespace TestSupport
