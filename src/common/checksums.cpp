// Checksum header helpers and the jobs that compute and validate checksums.
#include "checksums.h"

#include "checksumcalculator.h"
#include "filesystembase.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QtConcurrentRun>

#include <array>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace HVC {

Q_LOGGING_CATEGORY(lcChecksums, "brevora.sync.checksums", QtInfoMsg)

namespace {
    // Most trusted first: the order in which findBestChecksum looks for them.
    constexpr std::array<const char *, 5> checksumTypesByPreference = {
        checksumTypeSha3_256, checksumTypeSha256, checksumTypeSha1, checksumTypeMd5, checksumTypeAdler32};
}

// Turns a name in any case into the spelling of the constants, "sha3-256" into "SHA3-256". An
// empty result means an unknown type, and callers test for that.
QByteArray canonicalChecksumType(const QByteArray &type)
{
    for (const char *known : checksumTypesByPreference) {
        if (type.compare(known, Qt::CaseInsensitive) == 0)
            return QByteArray(known);
    }
    return {};
}

bool sameChecksumType(const QByteArray &a, const QByteArray &b)
{
    // The exact comparison comes first so that an unknown type still equals itself: "FOO" matches
    // "FOO", but "foo" does not, since case is only folded for known types.
    if (a == b)
        return true;
    const QByteArray canonical = canonicalChecksumType(a);
    return !canonical.isEmpty() && canonical == canonicalChecksumType(b);
}

QByteArray makeChecksumHeader(const QByteArray &type, const QByteArray &checksum)
{
    if (type.isEmpty() || checksum.isEmpty())
        return {};
    return type + ':' + checksum;
}

bool parseChecksumHeader(const QByteArray &header, QByteArray *type, QByteArray *checksum)
{
    // An empty header is valid and stands for no checksum. It differs from a malformed one, which
    // returns false and leaves the outputs as they were.
    if (header.isEmpty()) {
        type->clear();
        checksum->clear();
        return true;
    }
    // The first colon splits, so any further one stays in the checksum. The type is not checked
    // here; ":ab" parses with an empty type.
    const auto colon = header.indexOf(':');
    if (colon < 0)
        return false;
    *type = header.left(colon);
    *checksum = header.mid(colon + 1);
    return true;
}

QByteArray parseChecksumHeaderType(const QByteArray &header)
{
    const auto colon = header.indexOf(':');
    if (colon < 0)
        return {};
    return header.left(colon);
}

// Picks the strongest known type whatever the order in the list. For "MD5:AA SHA1:BB", SHA3-256
// and SHA256 are not found, "SHA1:" is found at 7, the value runs from 12 to 14 and the result is
// "SHA1:bb".
QByteArray findBestChecksum(const QByteArray &checksums)
{
    if (checksums.isEmpty())
        return {};

    // The server writes type names in any case; search a folded copy of the same length.
    const QByteArray folded = checksums.toUpper();
    for (const char *type : checksumTypesByPreference) {
        // The colon belongs to the search text, so a name has to be complete at its end to match.
        const QByteArray prefix = QByteArray(type).toUpper() + ':';
        const auto start = folded.indexOf(prefix);
        if (start < 0)
            continue;
        // The entry ends at a space or at the closing tag of the property that carried it.
        auto end = checksums.size();
        // Offsets found in the folded copy are valid in the original because both have the same
        // length. Without a stop character the entry runs to the end of the input.
        for (const char stop : {' ', '<'}) {
            const auto at = checksums.indexOf(stop, start);
            if (at >= 0 && at < end)
                end = at;
        }
        // In "SHA1: MD5:aa" the SHA1 value starts and ends at 5, so it is empty and the loop moves
        // on to MD5.
        const auto digestStart = start + prefix.size();
        const QByteArray digest = checksums.mid(digestStart, end - digestStart).toLower();
        // A type without a value says nothing; a weaker type may still be usable.
        if (!digest.isEmpty())
            return QByteArray(type) + ':' + digest;
    }
    qCWarning(lcChecksums) << "Failed to parse" << checksums;
    return {};
}

QByteArray calcSha256(const QByteArray &data)
{
    // No data gives a null result, not the digest of zero bytes.
    if (data.isEmpty())
        return {};
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

namespace {
    // A hexadecimal checksum is a number: its leading zeros say nothing ("028e014b" is
    // "28e014b"). One digit stays, so "0" is still a checksum and never equals none.
    QByteArrayView withoutLeadingZeros(const QByteArray &checksum)
    {
        // "0000" stops at index 3 and keeps "0"; an empty checksum never enters the loop and stays
        // empty.
        qsizetype start = 0;
        while (start + 1 < checksum.size() && checksum.at(start) == '0')
            ++start;
        // The view points into the caller's array, so it must not outlive the argument.
        return QByteArrayView(checksum).sliced(start);
    }
}

bool checksumsEqual(const QByteArray &a, const QByteArray &b)
{
    // "028E014B" and "28e014b" are equal here. So are two empty checksums; a caller for whom empty
    // means missing has to rule that out itself, as checksumHeadersEqual() does.
    return withoutLeadingZeros(a).compare(withoutLeadingZeros(b), Qt::CaseInsensitive) == 0;
}

bool checksumHeadersEqual(const QByteArray &a, const QByteArray &b)
{
    // Identical headers are equal without being parsed, including two empty ones and ones with an
    // unknown type.
    if (a == b)
        return true;
    QByteArray typeA, checksumA, typeB, checksumB;
    if (a.isEmpty() || b.isEmpty() || !parseChecksumHeader(a, &typeA, &checksumA)
        || !parseChecksumHeader(b, &typeB, &checksumB))
        return false;
    // Type and value are compared separately, so "sha1:0AB" equals "SHA1:ab". Empty values do not
    // count as a match: "MD5:" and "md5:" differ.
    return sameChecksumType(typeA, typeB) && !checksumA.isEmpty() && checksumsEqual(checksumA, checksumB);
}

bool uploadChecksumEnabled()
{
    // The environment is read on the first call and the answer kept, so changing the variable
    // later has no effect in the running process.
    static const bool enabled = qEnvironmentVariableIsEmpty("HALVANE_DISABLE_CHECKSUM_UPLOAD");
    return enabled;
}

namespace {
    bool checksumComputationsDisabled()
    {
        // Any value that is not empty disables the computations, "0" included.
        static const bool disabled = !qEnvironmentVariableIsEmpty("HALVANE_DISABLE_CHECKSUM_COMPUTATIONS");
        return disabled;
    }

    // Files up to this size are hashed on the calling thread: reading them costs less than the
    // hand-over to the pool and back.
    constexpr qint64 inlineChecksumBytes = 64 * 1024;

    bool isSmallRegularFile(const QString &filePath)
    {
        struct stat info;
        // A failed stat() or anything but a regular file counts as not small. Such a path goes to
        // the pool, so opening something that blocks, such as a FIFO, does not hold up the calling
        // thread.
        return ::stat(QFile::encodeName(filePath).constData(), &info) == 0 && S_ISREG(info.st_mode)
            && info.st_size <= inlineChecksumBytes;
    }
}

ComputeChecksum::ComputeChecksum(QObject *parent)
    : QObject(parent)
{
    connect(&_watcher, &QFutureWatcherBase::finished, this, &ComputeChecksum::slotCalculationDone);
}

ComputeChecksum::~ComputeChecksum()
{
    // Aborting first keeps the wait below short: the task ends after its current read step instead
    // of reading a large file to its end.
    if (_calculator && _watcher.isRunning())
        _calculator->abort();
    _watcher.waitForFinished();
}

void ComputeChecksum::setChecksumType(const QByteArray &type)
{
    _checksumType = type;
}

QByteArray ComputeChecksum::checksumType() const
{
    return _checksumType;
}

void ComputeChecksum::start(const QString &filePath)
{
    // An inline computation has no running future, so _inlinePending covers the time until its
    // result has been reported.
    if (_watcher.isRunning() || _inlinePending) {
        qCWarning(lcChecksums) << "A checksum computation is already running; not starting another for"
                               << filePath;
        return;
    }
    if (isSmallRegularFile(filePath)) {
        qCDebug(lcChecksums) << "Computing" << _checksumType << "checksum of" << filePath << "inline";
        // The checksum is computed before start() returns but reported later, so a caller sees the
        // same order as with the pool and may connect to done() after calling start().
        reportFromTheEventLoop(ChecksumCalculator(filePath, _checksumType).calculate());
        return;
    }
    qCDebug(lcChecksums) << "Computing" << _checksumType << "checksum of" << filePath << "in a thread";
    _calculator = std::make_shared<ChecksumCalculator>(filePath, _checksumType);
    // The task holds its own reference to the calculator, so the object lives until calculate()
    // has returned; the member is kept so that the destructor can abort it.
    _watcher.setFuture(QtConcurrent::run([calculator = _calculator] { return calculator->calculate(); }));
}

void ComputeChecksum::start(int descriptor, qint64 size)
{
    if (_watcher.isRunning() || _inlinePending) {
        qCWarning(lcChecksums) << "A checksum computation is already running; not starting another for"
                               << "descriptor" << descriptor;
        return;
    }
    // The caller's size decides here, without a stat(). Exactly 65536 bytes still runs inline.
    if (size <= inlineChecksumBytes) {
        qCDebug(lcChecksums) << "Computing" << _checksumType << "checksum of descriptor" << descriptor
                             << "inline";
        // Borrowing is enough, as the reading is over before start() returns to the caller who
        // owns the descriptor.
        reportFromTheEventLoop(
            ChecksumCalculator(descriptor, size, _checksumType, ChecksumCalculator::Descriptor::Borrowed)
                .calculate());
        return;
    }
    qCDebug(lcChecksums) << "Computing" << _checksumType << "checksum of descriptor" << descriptor
                         << "in a thread";
    // The pool may read long after start() has returned, when the caller may have closed its
    // descriptor, so the calculator takes a duplicate.
    _calculator = std::make_shared<ChecksumCalculator>(
        descriptor, size, _checksumType, ChecksumCalculator::Descriptor::Duplicated);
    _watcher.setFuture(QtConcurrent::run([calculator = _calculator] { return calculator->calculate(); }));
}

void ComputeChecksum::slotCalculationDone()
{
    report(_watcher.future().result());
}

void ComputeChecksum::reportFromTheEventLoop(const QByteArray &checksum)
{
    _inlinePending = true;
    // Passing this as the context object makes Qt drop the queued call if the object is destroyed
    // before it runs.
    QMetaObject::invokeMethod(
        this,
        [this, checksum] {
            // Cleared before reporting, so that a slot connected to done() can start the next
            // computation at once.
            _inlinePending = false;
            report(checksum);
        },
        Qt::QueuedConnection);
}

void ComputeChecksum::report(const QByteArray &checksum)
{
    // A null checksum is reported with an empty type, which is how receivers recognise that
    // nothing was computed. Otherwise the type goes out in its canonical spelling, whatever case
    // was set.
    if (checksum.isNull())
        emit done(QByteArray(), QByteArray());
    else
        emit done(canonicalChecksumType(_checksumType), checksum);
}

QByteArray ComputeChecksum::computeNow(const QString &filePath, const QByteArray &checksumType)
{
    if (checksumComputationsDisabled()) {
        qCWarning(lcChecksums) << "Checksum computation disabled by environment variable";
        return {};
    }
    return ChecksumCalculator(filePath, checksumType).calculate();
}

QByteArray ComputeChecksum::computeNowOnFile(const QString &filePath, const QByteArray &checksumType)
{
    return computeNow(filePath, checksumType);
}

QByteArray ComputeChecksum::computeNowBelow(const QString &root, const QByteArray &relativePath,
    const QByteArray &checksumType, quint64 device, quint64 inode, bool *otherFile)
{
    // Set first, so that every early return leaves the caller a defined value.
    if (otherFile)
        *otherFile = false;
    if (checksumComputationsDisabled()) {
        qCWarning(lcChecksums) << "Checksum computation disabled by environment variable";
        return {};
    }
    QString error;
    struct stat info;
    // Never waits: a FIFO put at the name since the listing is refused unread.
    const int fd = FileSystem::openFileBelow(root, relativePath, &info, &error);
    // errno is examined before the warning is logged, because logging may overwrite it. Other
    // errors, such as a lack of permission, leave otherFile false.
    if (fd < 0) {
        // A link or file on the way or at the name, something that is no file, or nothing there
        // any more: not the file.
        if (otherFile
            && (errno == ELOOP || errno == ENOTDIR || errno == ENOENT || errno == EISDIR || errno == EINVAL))
            *otherFile = true;
        qCWarning(lcChecksums) << "Cannot read" << relativePath << "for its checksum:" << error;
        return {};
    }
    // Closes the descriptor on every path from here on. The calculator only borrows it, and
    // calculate() has finished before the guard runs.
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    // Zero means that the caller does not know the number, and that half of the test is skipped:
    // with device 0 and inode 42 only the inode is compared. Inode numbers are unique only within
    // one device, hence the pair.
    const bool sameFile =
        (inode == 0 || quint64(info.st_ino) == inode) && (device == 0 || quint64(info.st_dev) == device);
    if (!sameFile) {
        qCWarning(lcChecksums) << "Not computing the checksum of" << relativePath
                               << ": another file stands at its name";
        if (otherFile)
            *otherFile = true;
        return {};
    }
    // The descriptor that was checked is also the one read, so a rename at the path in the
    // meantime cannot bring in another file.
    return ChecksumCalculator(
        fd, qint64(info.st_size), checksumType, ChecksumCalculator::Descriptor::Borrowed)
        .calculate();
}

ValidateChecksumHeader::ValidateChecksumHeader(QObject *parent)
    : QObject(parent)
{
}

void ValidateChecksumHeader::start(const QString &filePath, const QByteArray &checksumHeader)
{
    // startOn() calls the function before it returns, so capturing the path by reference is sound.
    startOn([&filePath](ComputeChecksum *computation) { computation->start(filePath); }, checksumHeader);
}

void ValidateChecksumHeader::start(int descriptor, qint64 size, const QByteArray &checksumHeader)
{
    startOn([descriptor, size](ComputeChecksum *computation) { computation->start(descriptor, size); },
        checksumHeader);
}

// The part shared by both start() overloads: it parses the header, sets up a computation of the
// expected type and lets read choose the path or the descriptor as its source.
void ValidateChecksumHeader::startOn(
    const std::function<void(ComputeChecksum *)> &read, const QByteArray &checksumHeader)
{
    // Without a header there is nothing to compare, so the download passes. This signal and the
    // one for a malformed header are emitted before start() returns, so connections must be made
    // beforehand.
    if (checksumHeader.isEmpty()) {
        emit validated(QByteArray(), QByteArray());
        return;
    }
    if (!parseChecksumHeader(checksumHeader, &_expectedChecksumType, &_expectedChecksum)) {
        qCWarning(lcChecksums) << "Checksum header malformed:" << checksumHeader;
        emit validationFailed(tr("The checksum header is malformed."), _calculatedChecksumType,
            _calculatedChecksum, ChecksumHeaderMalformed);
        return;
    }

    auto *computation = new ComputeChecksum(this);
    computation->setChecksumType(_expectedChecksumType);
    connect(computation, &ComputeChecksum::done, this, &ValidateChecksumHeader::slotChecksumCalculated);
    read(computation);
}

void ValidateChecksumHeader::startWithChecksum(
    const QByteArray &checksumHeader, const QByteArray &checksumType, const QByteArray &checksum)
{
    if (checksumHeader.isEmpty()) {
        emit validated(QByteArray(), QByteArray());
        return;
    }
    if (!parseChecksumHeader(checksumHeader, &_expectedChecksumType, &_expectedChecksum)) {
        qCWarning(lcChecksums) << "Checksum header malformed:" << checksumHeader;
        emit validationFailed(tr("The checksum header is malformed."), _calculatedChecksumType,
            _calculatedChecksum, ChecksumHeaderMalformed);
        return;
    }
    // The slot compares with the canonical spelling, so the given type has to be brought to it as
    // well. An unknown one becomes empty and ends as ChecksumTypeUnknown.
    const QByteArray type = canonicalChecksumType(checksumType);
    // Queued so that the verdict arrives from the event loop, as it does after a real computation.
    QMetaObject::invokeMethod(
        this, [this, type, checksum] { slotChecksumCalculated(type, checksum); }, Qt::QueuedConnection);
}

void ValidateChecksumHeader::slotChecksumCalculated(
    const QByteArray &checksumType, const QByteArray &checksum)
{
    _calculatedChecksumType = checksumType;
    _calculatedChecksum = checksum;

    // An empty type means nothing was computed: the type is not one we know, or the file
    // could not be read.
    if (checksumType.isEmpty() || checksumType != canonicalChecksumType(_expectedChecksumType)) {
        // The separate test for an empty type matters: an unknown expected type also canonicalises
        // to empty, and the two would otherwise compare as equal.
        emit validationFailed(tr("The checksum header contained an unknown checksum type \"%1\"")
                                  .arg(QString::fromLatin1(_expectedChecksumType)),
            _calculatedChecksumType, _calculatedChecksum, ChecksumTypeUnknown);
        return;
    }
    if (!checksumsEqual(checksum, _expectedChecksum)) {
        emit validationFailed(
            tr("The downloaded file does not match the checksum, it will be resumed. \"%1\" != \"%2\"")
                .arg(QString::fromUtf8(_expectedChecksum), QString::fromUtf8(checksum)),
            _calculatedChecksumType, _calculatedChecksum, ChecksumMismatch);
        return;
    }
    emit validated(checksumType, checksum);
}

// Takes only the type from the reference header and computes that checksum for the file; for
// "sha1:ab" the result starts with "SHA1:". The reference value is not compared here.
QByteArray REzodChecksumHook::hook(const QByteArray &path, const QByteArray &referenceHeader, void *)
{
    const QByteArray written = parseChecksumHeaderType(referenceHeader);
    if (written.isEmpty())
        return {};
    const QByteArray type = canonicalChecksumType(written);

    qCInfo(lcChecksums) << "Computing" << written << "checksum of" << path << "in the rezod hook";
    const QByteArray checksum = ComputeChecksum::computeNow(QString::fromUtf8(path), written);
    // An unknown type also ends here, since its calculator gives a null result, so the header
    // below is never built from an empty type.
    if (checksum.isNull()) {
        qCWarning(lcChecksums) << "Failed to compute checksum" << written << "for" << path;
        return {};
    }
    return makeChecksumHeader(type, checksum);
}

} // namespace HVC
