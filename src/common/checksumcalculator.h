// Reads one file and computes its content checksum in one of the checksum header's types.
#pragma once

#include "rezodlib.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class QFile;

namespace HVC {

// One file, one type, one computation: construct, calculate() once (on any thread), destroy
// after calculate() has returned. abort() may be called from another thread while calculate()
// runs; the mutex keeps it apart from each read step, so it waits for one step at most.
// The type name is matched without regard to case; an unknown one leaves the object
// uninitialised and every calculate() gives a null result.
class TOLVARY_REZOD_EXPORT ChecksumCalculator
{
public:
    enum class AlgorithmType {
        Undefined = -1,
        MD5,
        SHA1,
        SHA256,
        SHA3_256,
        Adler32,
    };

    // Bytes read per step: bounds memory and the time abort() waits.
    static constexpr qint64 readStepSize = 512000;

    ChecksumCalculator(const QString &filePath, const QByteArray &checksumType);
    // Whether a calculator made from a descriptor reads it as given or a duplicate of its own.
    enum class Descriptor {
        Borrowed,   // the caller keeps it open until calculate() has returned
        Duplicated, // the caller may close its own at once
    };
    // The file open as descriptor, read from its start with pread(), so that its offset stays
    // as it was; size is the file's size as the caller knows it: a file that ends before it has
    // no checksum.
    ChecksumCalculator(int descriptor, qint64 size, const QByteArray &checksumType, Descriptor kind);
    ~ChecksumCalculator();
    ChecksumCalculator(const ChecksumCalculator &) = delete;
    ChecksumCalculator &operator=(const ChecksumCalculator &) = delete;

    // The lower-case hexadecimal checksum of the whole file (Adler-32 without leading zeros);
    // null when the type is unknown, the file cannot be opened or read to its end, or the
    // computation was aborted.
    QByteArray calculate();

    // Feeds the first size bytes of chunk into the hash state.
    bool addChunk(const QByteArray &chunk, qint64 size);
    // The checksum of what addChunk() fed in, in calculate()'s form; the state starts afresh.
    // Null when the type is unknown.
    QByteArray finish();

    // Closes the file so that a running calculate() stops after its current step and one not
    // yet started gives a null result at once.
    void abort();

    AlgorithmType algorithmType() const { return _algorithmType; }

private:
    struct HashState;

    void initialise(const QByteArray &checksumType);
    void resetHashState();
    QByteArray finishHashState();
    QByteArray calculateFromDescriptor();

    std::unique_ptr<QFile> _device;
    AlgorithmType _algorithmType = AlgorithmType::Undefined;
    std::unique_ptr<HashState> _hash;
    bool _isInitialized = false;
    QMutex _deviceMutex;
    // Guarded by _deviceMutex; once set, calculate() opens nothing.
    bool _aborted = false;
    // The descriptor read instead of _device, -1 for none; owned when _ownsDescriptor.
    int _descriptor = -1;
    qint64 _descriptorSize = -1;
    bool _fromDescriptor = false;
    bool _ownsDescriptor = false;
};

// The checksum of a body that arrives in chunks, computed beside the caller on a thread of its
// own when asked: a large download then costs its receiver the writes alone. Chunks are shared,
// not copied (a buffer the caller writes to again detaches); a caller that hands over more than
// maxQueuedBytes ahead of the hash waits for it. Used from one thread.
class TOLVARY_REZOD_EXPORT StreamChecksum
{
public:
    static constexpr qint64 maxQueuedBytes = 16 * 1024 * 1024;

    StreamChecksum(const QByteArray &checksumType, bool onOwnThread);
    ~StreamChecksum();
    StreamChecksum(const StreamChecksum &) = delete;
    StreamChecksum &operator=(const StreamChecksum &) = delete;

    // False when the type is unknown: every finish() then gives a null result.
    bool isValid() const
    {
        return _calculator.algorithmType() != ChecksumCalculator::AlgorithmType::Undefined;
    }
    // Feeds the first size bytes of chunk.
    void addChunk(const QByteArray &chunk, qint64 size);
    // The checksum of every chunk fed, in ChecksumCalculator::calculate()'s form, once the
    // hash has caught up; null when a step failed or the type is unknown. Call it once.
    QByteArray finish();

private:
    void hashQueued();

    ChecksumCalculator _calculator;
    std::thread _thread;
    std::mutex _mutex;
    std::condition_variable _changed;
    // Guarded by _mutex.
    std::deque<QByteArray> _queue;
    qint64 _queuedBytes = 0;
    bool _closed = false;
    bool _failed = false;
};

} // namespace HVC
