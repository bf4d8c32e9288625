// Checksums through OpenSSL's digests (MD5, SHA-1, SHA-256, SHA3-256) and zlib's Adler-32,
// read in bounded steps so that memory stays flat whatever the file size.
#include "checksumcalculator.h"

#include "checksumconsts.h"
#include "checksums.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMutexLocker>

#include <openssl/evp.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace HVC {

Q_LOGGING_CATEGORY(lcChecksumCalculator, "brevora.common.checksumcalculator", QtInfoMsg)

struct ChecksumCalculator::HashState
{
    // Both pointers stay null for Adler-32, which keeps its running value in adler. For a digest
    // type a null ctx means that the setup failed.
    const EVP_MD *md = nullptr;
    EVP_MD_CTX *ctx = nullptr;
    // Adler-32 starts from 1, not 0; resetHashState() gets the same value from zlib.
    uLong adler = 1;

    ~HashState() { EVP_MD_CTX_free(ctx); }
};

namespace {
    ChecksumCalculator::AlgorithmType algorithmFor(const QByteArray &type)
    {
        using Type = ChecksumCalculator::AlgorithmType;
        // Folding the name first lets "sha256" and "SHA256" meet the same comparison. An unknown
        // name comes back empty, matches nothing below and ends as Undefined.
        const QByteArray canonical = canonicalChecksumType(type);
        if (canonical == checksumTypeMd5)
            return Type::MD5;
        if (canonical == checksumTypeSha1)
            return Type::SHA1;
        if (canonical == checksumTypeSha256)
            return Type::SHA256;
        if (canonical == checksumTypeSha3_256)
            return Type::SHA3_256;
        if (canonical == checksumTypeAdler32)
            return Type::Adler32;
        return Type::Undefined;
    }

    const EVP_MD *digestFor(ChecksumCalculator::AlgorithmType type)
    {
        using Type = ChecksumCalculator::AlgorithmType;
        switch (type) {
        case Type::MD5:
            return EVP_md5();
        case Type::SHA1:
            return EVP_sha1();
        case Type::SHA256:
            return EVP_sha256();
        case Type::SHA3_256:
            return EVP_sha3_256();
        // Adler-32 comes from zlib and has no OpenSSL digest. Without a default label the compiler
        // can point here when a new type is added.
        case Type::Adler32:
        case Type::Undefined:
            break;
        }
        return nullptr;
    }
}

// The file is not touched here; calculate() opens it, so a missing file shows up there as a null
// result.
ChecksumCalculator::ChecksumCalculator(const QString &filePath, const QByteArray &checksumType)
    : _device(std::make_unique<QFile>(filePath))
{
    initialise(checksumType);
}

ChecksumCalculator::ChecksumCalculator(
    int descriptor, qint64 size, const QByteArray &checksumType, Descriptor kind)
    : _device(std::make_unique<QFile>())
    , _descriptorSize(size)
    , _fromDescriptor(true)
{
    _ownsDescriptor = kind == Descriptor::Duplicated;
    // The duplicate is closed on exec, so child programs do not inherit it. It still shares its
    // file offset with the original, which is why the reading goes through pread().
    _descriptor = _ownsDescriptor ? ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0) : descriptor;
    // A failed duplication leaves _descriptor negative: calculateFromDescriptor() then gives a
    // null result and the destructor closes nothing.
    if (_descriptor < 0)
        qCWarning(lcChecksumCalculator) << "Could not duplicate descriptor" << descriptor;
    initialise(checksumType);
}

void ChecksumCalculator::initialise(const QByteArray &checksumType)
{
    // An unknown type returns before _hash exists, so _isInitialized must be checked before
    // anything that dereferences _hash.
    _algorithmType = algorithmFor(checksumType);
    if (_algorithmType == AlgorithmType::Undefined) {
        qCWarning(lcChecksumCalculator)
            << "_algorithmType is Undefined, impossible to init Checksum Algorithm" << checksumType;
        return;
    }
    _hash = std::make_unique<HashState>();
    if (_algorithmType != AlgorithmType::Adler32) {
        _hash->md = digestFor(_algorithmType);
        _hash->ctx = EVP_MD_CTX_new();
    }
    resetHashState();
    // resetHashState() frees and clears ctx when the digest cannot be set up, so a ctx that is
    // still there is ready for data.
    _isInitialized = _algorithmType == AlgorithmType::Adler32 || _hash->ctx;
}

ChecksumCalculator::~ChecksumCalculator()
{
    QMutexLocker locker(&_deviceMutex);
    if (_device->isOpen())
        _device->close();
    // A borrowed descriptor is left open for its owner.
    if (_ownsDescriptor && _descriptor >= 0)
        ::close(_descriptor);
}

void ChecksumCalculator::resetHashState()
{
    _hash->adler = adler32_z(0L, nullptr, 0);
    // Initialising the existing context again reuses it for the next computation. On failure it is
    // dropped, so that a later addChunk() returns false instead of feeding a context without a
    // digest.
    if (_hash->ctx && EVP_DigestInit_ex(_hash->ctx, _hash->md, nullptr) != 1) {
        qCWarning(lcChecksumCalculator) << "Could not initialise the digest for" << _device->fileName();
        EVP_MD_CTX_free(_hash->ctx);
        _hash->ctx = nullptr;
    }
}

QByteArray ChecksumCalculator::finishHashState()
{
    QByteArray result;
    if (_algorithmType == AlgorithmType::Adler32) {
        // No padding is added: the value 0x028e014b becomes "28e014b". checksumsEqual() allows for
        // that by skipping leading zeros.
        result = QByteArray::number(quint32(_hash->adler), 16);
    } else if (_hash->ctx) {
        // Each digest byte becomes two characters, so the 16 bytes of MD5 give 32. If finishing
        // the digest fails, result stays null.
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(_hash->ctx, digest, &length) == 1)
            result = QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
    }
    // A later calculate() starts from nothing again.
    resetHashState();
    return result;
}

bool ChecksumCalculator::addChunk(const QByteArray &chunk, qint64 size)
{
    // A negative or too large size means the whole chunk: 700 given for a chunk of 500 bytes
    // hashes 500. The readers here pass the count they got, because their buffer keeps its full
    // size when the last read is short.
    if (size < 0 || size > chunk.size())
        size = chunk.size();
    switch (_algorithmType) {
    case AlgorithmType::Undefined:
        qCWarning(lcChecksumCalculator) << "_algorithmType is Undefined, impossible to add a chunk!";
        return false;
    case AlgorithmType::Adler32:
        _hash->adler =
            adler32_z(_hash->adler, reinterpret_cast<const Bytef *>(chunk.constData()), size_t(size));
        return true;
    case AlgorithmType::MD5:
    case AlgorithmType::SHA1:
    case AlgorithmType::SHA256:
    case AlgorithmType::SHA3_256:
        break;
    }
    if (!_hash || !_hash->ctx)
        return false;
    return EVP_DigestUpdate(_hash->ctx, chunk.constData(), size_t(size)) == 1;
}

QByteArray ChecksumCalculator::finish()
{
    if (!_isInitialized)
        return {};
    return finishHashState();
}

QByteArray ChecksumCalculator::calculateFromDescriptor()
{
    {
        QMutexLocker locker(&_deviceMutex);
        if (_aborted || _descriptor < 0)
            return {};
        // Offset 0 with length 0 covers the file to its end. This is only a hint, so its result is
        // ignored.
        posix_fadvise(_descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    QByteArray buffer(readStepSize, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        // The lock is taken anew for each step to let abort() in between two of them. The flag is
        // what stops this loop, since abort() does not close the descriptor.
        QMutexLocker locker(&_deviceMutex);
        if (_aborted) {
            resetHashState();
            return {};
        }
        // Read to the end: a file that grew since its size was taken is checked at the upload.
        const ssize_t got = ::pread(_descriptor, buffer.data(), size_t(readStepSize), off_t(total));
        if (got == 0)
            break;
        if (got < 0) {
            // A signal interrupted the read before it delivered anything; total is unchanged, so
            // the next round asks for the same offset.
            if (errno == EINTR)
                continue;
            qCWarning(lcChecksumCalculator)
                << "Reading descriptor" << _descriptor << "failed at offset" << total << strerror(errno);
            resetHashState();
            return {};
        }
        total += got;
        if (!addChunk(buffer, got)) {
            resetHashState();
            return {};
        }
    }
    // A file that shrank while we read it has no checksum worth giving.
    if (total < _descriptorSize) {
        qCWarning(lcChecksumCalculator)
            << "Descriptor" << _descriptor << "ended after" << total << "bytes of" << _descriptorSize;
        resetHashState();
        return {};
    }
    return finishHashState();
}

QByteArray ChecksumCalculator::calculate()
{
    if (!_isInitialized)
        return {};
    if (_fromDescriptor)
        return calculateFromDescriptor();

    {
        // Checking the flag and opening under one lock leaves abort() two outcomes: it finds the
        // file open and closes it, or it comes first and the file is never opened.
        QMutexLocker locker(&_deviceMutex);
        if (_aborted)
            return {};
        if (_device->isOpen()) {
            qCWarning(lcChecksumCalculator) << "Device already open. Ignoring.";
        } else if (!_device->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            qCWarning(lcChecksumCalculator) << "Could not open file" << _device->fileName()
                                            << "for reading to compute a checksum" << _device->errorString();
            return {};
        }
        // Tell the kernel we read straight through, so read-ahead works at full size.
        posix_fadvise(_device->handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    QByteArray buffer(readStepSize, Qt::Uninitialized);
    qint64 sizeAtOpen = -1;
    qint64 total = 0;
    bool complete = false;
    for (;;) {
        // abort() closes the device between steps, so a closed device is the signal to stop;
        // complete is then still false.
        QMutexLocker locker(&_deviceMutex);
        if (!_device->isOpen())
            break;
        if (sizeAtOpen < 0)
            sizeAtOpen = _device->size();
        // Read to the end instead of asking for the size before every step: each ask is a stat.
        const qint64 got = _device->read(buffer.data(), readStepSize);
        if (got == 0) {
            // A file that shrank while we read it has no checksum worth giving.
            complete = total >= sizeAtOpen;
            if (!complete)
                qCWarning(lcChecksumCalculator)
                    << _device->fileName() << "ended after" << total << "bytes of" << sizeAtOpen;
            break;
        }
        if (got < 0) {
            // A read error.
            qCWarning(lcChecksumCalculator) << "Reading" << _device->fileName() << "failed at offset"
                                            << _device->pos() << _device->errorString();
            break;
        }
        total += got;
        if (!addChunk(buffer, got))
            break;
    }

    // The lock of the last round is gone, so abort() may have come in since, even after the last
    // byte was read. The result is then dropped.
    QMutexLocker locker(&_deviceMutex);
    if (!_device->isOpen()) {
        // Aborted while it ran.
        resetHashState();
        return {};
    }
    _device->close();
    // Covers a short file, a read error and a failed hash step alike; the reset keeps the partial
    // data out of any later result.
    if (!complete) {
        resetHashState();
        return {};
    }
    return finishHashState();
}

void ChecksumCalculator::abort()
{
    QMutexLocker locker(&_deviceMutex);
    // The flag is never cleared, so an aborted calculator stays unusable for calculate().
    _aborted = true;
    if (_device->isOpen())
        _device->close();
}

// The empty path is never opened, because only addChunk() and finish() of the calculator are used.
StreamChecksum::StreamChecksum(const QByteArray &checksumType, bool onOwnThread)
    : _calculator(QString(), checksumType)
{
    // The thread must start here and not in the initialiser list: the mutex, the condition
    // variable and the queue are declared after _thread and would not exist yet.
    if (onOwnThread && isValid())
        _thread = std::thread([this] { hashQueued(); });
}

StreamChecksum::~StreamChecksum()
{
    if (!_thread.joinable())
        return;
    {
        std::lock_guard lock(_mutex);
        _closed = true;
        // Nobody will ask for the result, so waiting chunks are dropped and the join waits for the
        // chunk in hand at most.
        _queue.clear();
        _queuedBytes = 0;
    }
    _changed.notify_all();
    _thread.join();
}

void StreamChecksum::addChunk(const QByteArray &chunk, qint64 size)
{
    if (size < 0 || size > chunk.size())
        size = chunk.size();
    if (!_thread.joinable()) {
        // After one failure the calculator is not called again, as the checksum is lost anyway.
        _failed = _failed || !_calculator.addChunk(chunk, size);
        return;
    }
    std::unique_lock lock(_mutex);
    // The limit is checked before the chunk is added, so a single chunk may go past it; otherwise
    // a chunk larger than the limit could never be queued.
    _changed.wait(lock, [this] { return _queuedBytes < maxQueuedBytes; });
    _queue.push_back(size == chunk.size() ? chunk : chunk.left(size));
    _queuedBytes += size;
    // Unlocking first spares the woken thread from running into a mutex that is still held. Both
    // sides wait on the same condition variable, each with its own condition.
    lock.unlock();
    _changed.notify_all();
}

QByteArray StreamChecksum::finish()
{
    if (_thread.joinable()) {
        {
            std::lock_guard lock(_mutex);
            // Unlike the destructor, this leaves the queue alone: the thread hashes what is left
            // and then returns. The join also makes reading _failed without the lock sound.
            _closed = true;
        }
        _changed.notify_all();
        _thread.join();
    }
    if (_failed || !isValid())
        return {};
    return _calculator.finish();
}

void StreamChecksum::hashQueued()
{
    std::unique_lock lock(_mutex);
    for (;;) {
        _changed.wait(lock, [this] { return _closed || !_queue.empty(); });
        // The wait ends with an empty queue only when the stream is closed, so this is the normal
        // end.
        if (_queue.empty())
            return;
        const QByteArray chunk = std::move(_queue.front());
        _queue.pop_front();
        // Hashing runs unlocked so that the receiver can go on queueing meanwhile.
        lock.unlock();
        const bool added = _calculator.addChunk(chunk, chunk.size());
        lock.lock();
        _failed = _failed || !added;
        // Subtracted after the hashing, so the chunk in hand still counts towards the limit.
        _queuedBytes -= chunk.size();
        _changed.notify_all();
    }
}

} // namespace HVC
