// Checksum headers ("TYPE:hexdigest"): building, parsing and picking the best one the server
// offers, plus the jobs that compute and validate a file's checksum.
#pragma once

#include "checksumconsts.h"
#include "rezodlib.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace HVC {

class ChecksumCalculator;

// The table's spelling of a checksum type named in any case ("adler32" gives "Adler32");
// empty for a type this client cannot compute.
TOLVARY_REZOD_EXPORT QByteArray canonicalChecksumType(const QByteArray &type);

// Whether two type names name the same checksum: the same bytes, or one type of the table in
// two spellings ("ADLER32" and "Adler32"), as servers and the table spell them differently.
TOLVARY_REZOD_EXPORT bool sameChecksumType(const QByteArray &a, const QByteArray &b);

// Type, ":" and checksum; empty when either part is empty.
TOLVARY_REZOD_EXPORT QByteArray makeChecksumHeader(const QByteArray &type, const QByteArray &checksum);

// Splits at the first ":" (later colons stay in the checksum). An empty header clears both
// outputs and succeeds; a header without ":" fails and leaves the outputs untouched.
TOLVARY_REZOD_EXPORT bool parseChecksumHeader(
    const QByteArray &header, QByteArray *type, QByteArray *checksum);

// Everything before the first ":"; empty when there is none.
TOLVARY_REZOD_EXPORT QByteArray parseChecksumHeaderType(const QByteArray &header);

// Picks the most trusted entry of the server's space-separated list (SHA3-256, SHA256, SHA1,
// MD5, then Adler32; type names in any case) and returns it as a header in canonical form:
// the type as the table spells it, the digest in lower case. Empty when none is usable.
TOLVARY_REZOD_EXPORT QByteArray findBestChecksum(const QByteArray &checksums);

// Lower-case hexadecimal SHA-256 of data; empty input gives an empty result.
TOLVARY_REZOD_EXPORT QByteArray calcSha256(const QByteArray &data);

// Whether two checksums (digests without type) are the same value: hexadecimal case and
// leading zeros aside, as servers pad Adler-32 to eight digits and this client does not.
TOLVARY_REZOD_EXPORT bool checksumsEqual(const QByteArray &a, const QByteArray &b);

// Whether two checksum headers name the same checksum: the same type in any spelling and the
// same value (checksumsEqual). An empty or malformed header equals only itself.
TOLVARY_REZOD_EXPORT bool checksumHeadersEqual(const QByteArray &a, const QByteArray &b);

// False when HALVANE_DISABLE_CHECKSUM_UPLOAD is set to a non-empty value (read once).
TOLVARY_REZOD_EXPORT bool uploadChecksumEnabled();

// Computes one file's checksum on the global thread pool (a small file's on the calling thread)
// and reports it through done(), on the object's thread, always from the event loop. One computation per object: a second start() while one runs is
// refused. Destroying the object aborts a running computation and waits for it (at most one
// read step), so the calculator is never freed while in use.
class TOLVARY_REZOD_EXPORT ComputeChecksum : public QObject
{
    Q_OBJECT
public:
    explicit ComputeChecksum(QObject *parent = nullptr);
    ~ComputeChecksum() override;

    // One of the checksum header's type names (any case).
    void setChecksumType(const QByteArray &type);
    QByteArray checksumType() const;

    void start(const QString &filePath);
    // The file open as descriptor, read from its start without moving its offset; size is its
    // size as the caller knows it. The caller may close the descriptor once start() returned.
    void start(int descriptor, qint64 size);

    // Computed on the calling thread. Null when the type is unknown, the file unreadable, or
    // HALVANE_DISABLE_CHECKSUM_COMPUTATIONS is set to a non-empty value.
    static QByteArray computeNow(const QString &filePath, const QByteArray &checksumType);
    static QByteArray computeNowOnFile(const QString &filePath, const QByteArray &checksumType);
    // The file at relativePath below root, opened once beneath the root's handle without
    // following a link and without waiting (FileSystem::openFileBelow), read from that descriptor. Null as computeNow is, and also when the entry
    // is a link, no regular file, or not the file of device and inode (0: either is unknown); then
    // *otherFile (when given) is set: what stands at the name is not the file asked about.
    static QByteArray computeNowBelow(const QString &root, const QByteArray &relativePath,
        const QByteArray &checksumType, quint64 device, quint64 inode, bool *otherFile = nullptr);

signals:
    // The type as the table spells it and the checksum; both empty when none could be computed.
    void done(const QByteArray &checksumType, const QByteArray &checksum);

private slots:
    void slotCalculationDone();

private:
    // An inline computation is still reported from the event loop, as a pool computation would be.
    void reportFromTheEventLoop(const QByteArray &checksum);
    void report(const QByteArray &checksum);

    QByteArray _checksumType;
    QFutureWatcher<QByteArray> _watcher;
    // A small file's checksum, computed in start(), waits for the event loop to be reported.
    bool _inlinePending = false;
    // Shared with the pool task, which holds it until calculate() has returned.
    std::shared_ptr<ChecksumCalculator> _calculator;
};

// Checks a downloaded file against the checksum header the server sent. start() once; then
// exactly one of validated / validationFailed, on the object's thread. Type names and
// hexadecimal digits are compared without regard to case.
class TOLVARY_REZOD_EXPORT ValidateChecksumHeader : public QObject
{
    Q_OBJECT
public:
    enum FailureReason {
        Success = 0,
        ChecksumHeaderMalformed = 1,
        ChecksumTypeUnknown = 2,
        ChecksumMismatch = 3,
    };
    Q_ENUM(FailureReason)

    explicit ValidateChecksumHeader(QObject *parent = nullptr);

    // An empty header validates at once, without reading the file.
    void start(const QString &filePath, const QByteArray &checksumHeader);
    // The same of the file open as descriptor, of size bytes (ComputeChecksum::start): the caller
    // may close it once start() returned.
    void start(int descriptor, qint64 size, const QByteArray &checksumHeader);
    // Like start(), with the file's checksum in the header's type already known (computed as
    // the bytes were written): nothing is read. Reported from the event loop too.
    void startWithChecksum(
        const QByteArray &checksumHeader, const QByteArray &checksumType, const QByteArray &checksum);

    QByteArray calculatedChecksumType() const { return _calculatedChecksumType; }
    QByteArray calculatedChecksum() const { return _calculatedChecksum; }

signals:
    void validated(const QByteArray &checksumType, const QByteArray &checksum);
    void validationFailed(const QString &errMsg, const QByteArray &calculatedChecksumType,
        const QByteArray &calculatedChecksum, HVC::ValidateChecksumHeader::FailureReason reason);

private slots:
    void slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum);

private:
    // start() with the computation started by read.
    void startOn(const std::function<void(ComputeChecksum *)> &read, const QByteArray &checksumHeader);

    QByteArray _expectedChecksumType;
    QByteArray _expectedChecksum;
    QByteArray _calculatedChecksumType;
    QByteArray _calculatedChecksum;
};

// A synchronous checksum in the type of another header, for callers outside the sync engine.
class TOLVARY_REZOD_EXPORT REzodChecksumHook : public QObject
{
    Q_OBJECT
public:
    explicit REzodChecksumHook(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    // The header of path's checksum in referenceHeader's type; null when that type is empty
    // or the computation fails. The last argument is unused.
    static QByteArray hook(const QByteArray &path, const QByteArray &referenceHeader, void *);
};

} // namespace HVC
