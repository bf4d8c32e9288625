// What the randomized whole syncs share: the registry of the contents they write, paths of a
// tree snapshot, seeds from the environment and the command that plays a seed again.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QRandomGenerator>
#include <QSet>
#include <QString>

namespace TestSupport {

// Folder-relative, "/"-separated paths as TreeSnapshot keys them.
namespace TreePaths {
    bool isAtOrBelow(const QString &path, const QString &ancestor);
    QString joined(const QString &dir, const QString &name);
    QString parentOf(const QString &path);
    QString nameOf(const QString &path);
    // Temporary files of downloads in progress: "." + name + ".~" + hexadecimal digits.
    bool isDownloadTemporary(const QString &path);
} // namespace TreePaths

// Every content a driver writes is new: "v<id>\n" and random bytes. The registry knows each one
// and which of them the users keep: a version leaves that set when a user deletes or overwrites
// it anywhere, since every other place is then to follow that user.
class RandomVersions
{
public:
    QByteArray make(QRandomGenerator &random, qint64 size);
    // -1 for content the driver never wrote: a damaged or mixed-up file.
    int idOf(const QByteArray &content) const;
    QByteArray content(int id) const { return _contents.value(id); }
    [[nodiscard]] int count() const { return int(_contents.size()); }

    void dropped(const QByteArray &content) { _kept.remove(idOf(content)); }
    [[nodiscard]] bool isKept(int id) const { return _kept.contains(id); }
    [[nodiscard]] const QSet<int> &kept() const { return _kept; }

private:
    QHash<int, QByteArray> _contents;
    QSet<int> _kept;
};

// A new name for a file or folder: a stem drawn from plain, spaced, precomposed and decomposed
// accents, other scripts and four-byte characters, then the serial.
QString randomName(QRandomGenerator &random, int serial);

// The same name with the case of its first cased letter swapped; empty when none has case.
// A conflict copy's tag keeps its case: swapped, it would no longer mark a copy, and the name
// would turn into a synced file's name of the user's choosing.
QString caseSwapped(const QString &name);

// Mostly small files, some empty, one in ten past the chunk and bulk sizes.
qint64 randomSize(QRandomGenerator &random);

// Draws what a fault the randomized syncs inject does (an error status, a locked file, a reply
// cut in its body or before it, a delay), sets it on the fault and says which.
template <typename Fault>
QString drawFaultKind(QRandomGenerator &random, Fault &fault)
{
    QString what;
    switch (random.bounded(5)) {
    case 0: {
        static const QList<int> statuses{500, 502, 503};
        const int status = statuses.at(int(random.bounded(statuses.size())));
        fault.reply(status, "temporarily broken");
        what = QString::number(status);
        break;
    }
    case 1:
        fault.reply(423,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" "
            "xmlns:s=\"http://sabredav.org/ns\"><s:exception>OCA\\DAV\\Connector\\Sabre\\Exception\\"
            "FileLocked</s:exception><s:message>locked</s:message></d:error>",
            "application/xml; charset=utf-8");
        what = QStringLiteral("423");
        break;
    case 2: {
        const qint64 bytes = random.bounded(4000);
        fault.closeMidBody(bytes);
        what = QStringLiteral("close after %1 body bytes").arg(bytes);
        break;
    }
    case 3:
        fault.closeBeforeReply();
        what = QStringLiteral("close before reply");
        break;
    default: {
        const int ms = 20 + int(random.bounded(300));
        fault.delay(ms);
        what = QStringLiteral("delay %1 ms").arg(ms);
    }
    }
    return what;
}

// The text as one word of a POSIX shell.
QString shellQuoted(const QString &text);

// The unsigned number in the environment variable, or fallback.
quint32 seedVariable(const char *name, quint32 fallback);

// The command that plays the seed again as this process played it, from the source folder: every
// variable of the program's own and of Qt's that it ran with, HALVANE_TEST_SEED and
// HALVANE_TEST_SEEDS replaced and the variable a child run gets left out, inside the test session.
QString replayCommand(quint32 seed, const QString &testFunction, const char *childVariable);

} // namespace TestSupport
