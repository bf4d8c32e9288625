// AES-128-GCM over files, buffers and downloads, and gzip-then-encrypt for folder metadata. The
// encrypted form is the ciphertext followed by the 16-byte tag, with no header.
#include "clientsideencryption.h"

#include <QBuffer>
#include <QFile>

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>

namespace HVC {

namespace EncryptionHelper {

    namespace {
        // The key length fixes the cipher to AES-128, and the tag length is the full size GCM
        // offers. Changing either breaks the exchange with data that is already encrypted.
        constexpr int KeyLength = 16;
        constexpr int TagLength = 16;
        // Blocks read and encrypted at a time; the output is the same bytes for any size.
        constexpr qint64 BlockSize = 1024;
        // Pieces a download chunk is decrypted in; larger ones only save calls.
        constexpr qint64 StreamingPieceSize = 64 * 1024;
        // In zlib 15 selects the largest window, 32 KiB, and adding 16 asks for a gzip header and
        // trailer instead of the zlib ones.
        constexpr int GzipWindowBits = 15 + 16;
        // Adding 32 lets inflate recognise gzip or zlib from the header.
        constexpr int AutoDetectWindowBits = 15 + 32;
        constexpr qsizetype InflateStep = 16 * 1024;

        // For writing: data() detaches the array first, so other arrays sharing its contents stay
        // unchanged. The pointer is void after a resize and has to be fetched again.
        unsigned char *unsignedData(QByteArray &array)
        {
            return reinterpret_cast<unsigned char *>(array.data());
        }

        const unsigned char *unsignedData(const char *data)
        {
            return reinterpret_cast<const unsigned char *>(data);
        }

        // A key of the wrong length would have OpenSSL read past it or ignore part of it.
        bool usableKeyAndIv(const QByteArray &key, const QByteArray &iv)
        {
            if (key.size() != KeyLength) {
                qCInfo(lcCse) << "Could not set key and iv"
                              << "(key of" << key.size() << "bytes, not" << KeyLength << ")";
                return false;
            }
            // GCM accepts IVs of other lengths than its usual 12 bytes, so only an empty one is
            // refused; setUpCipher passes the actual length on.
            if (iv.isEmpty()) {
                qCInfo(lcCse) << "Could not set iv length"
                              << "(empty IV)";
                return false;
            }
            return true;
        }

        // Initialises ctx for AES-128-GCM without padding; false after logging the failed step.
        bool setUpCipher(
            EVP_CIPHER_CTX *ctx, bool encrypt, const QByteArray &key, const QByteArray &iv, QtMsgType level)
        {
            // The logging macros fix the severity where they are written, so the level chosen by
            // the caller is turned into a branch here.
            const auto log = [level](const char *text) {
                if (level == QtWarningMsg)
                    qCWarning(lcCse) << text;
                else
                    qCInfo(lcCse) << text;
            };
            if (!usableKeyAndIv(key, iv))
                return false;
            if (!ctx) {
                log("Could not create context");
                return false;
            }
            // Both functions have the same signature, which lets one sequence serve encryption and
            // decryption.
            const auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
            // The cipher is chosen first, without key or IV, because the IV length can be set only
            // once the cipher is known and must be set before the IV is read.
            if (!init(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr)) {
                log("Could not init cipher");
                return false;
            }
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            // OpenSSL assumes 12 bytes unless told otherwise. Without this call a 16-byte IV would
            // be cut to its first 12 bytes and give different ciphertext and a different tag.
            if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr)) {
                log("Could not set iv length");
                return false;
            }
            if (!init(ctx, nullptr, nullptr, unsignedData(key.constData()), unsignedData(iv.constData()))) {
                log("Could not set key and iv");
                return false;
            }
            return true;
        }

        // Treats a short write as failure, since a gap in the ciphertext would spoil everything
        // after it. Zero bytes succeed without touching the device, which is the usual case after
        // the final cipher step.
        bool writeAll(QIODevice *output, const unsigned char *data, qint64 size)
        {
            if (size == 0)
                return true;
            if (output->write(reinterpret_cast<const char *>(data), size) != size) {
                qCWarning(lcCse) << "Could not write" << size << "bytes:" << output->errorString();
                return false;
            }
            return true;
        }

        // Files are flushed and closed with their errors checked: a full disk must not pass as done.
        bool finishOutput(QIODevice *output)
        {
            // QFile buffers its writes, so write() may succeed and the error appear only on
            // flushing. Flushing separately gives that error its own check before close().
            if (auto *file = qobject_cast<QFile *>(output)) {
                if (!file->flush()) {
                    qCWarning(lcCse) << "Could not write" << file->fileName() << ":" << file->errorString();
                    return false;
                }
                file->close();
                if (file->error() != QFileDevice::NoError) {
                    qCWarning(lcCse) << "Could not close" << file->fileName() << ":" << file->errorString();
                    return false;
                }
                return true;
            }
            output->close();
            return true;
        }

        // Encrypts from the current position of input to its end, then appends the tag to output.
        // On success both devices are closed and returnTag is set; on failure returnTag keeps its
        // old value and output may hold part of the ciphertext. Empty input gives the tag alone,
        // and 2500 bytes give 2516.
        bool encryptDevice(const QByteArray &key, const QByteArray &iv, QIODevice *input, QIODevice *output,
            QByteArray &returnTag, QtMsgType level)
        {
            CipherCtx ctx;
            if (!setUpCipher(ctx, true, key, iv, level))
                return false;
            QByteArray block(BlockSize, Qt::Uninitialized);
            // OpenSSL's general rule for an update is room for the input plus one cipher block
            // less a byte, here 1024 + 15 = 1039. GCM itself writes as many bytes as it reads.
            QByteArray out(BlockSize + TagLength - 1, Qt::Uninitialized);
            while (!input->atEnd()) {
                const qint64 read = input->read(block.data(), BlockSize);
                // Zero bytes while the device is not at its end also count as an error; going on
                // could loop forever or encrypt a shortened input as if it were whole.
                if (read <= 0) {
                    qCInfo(lcCse) << "Could not read data from file";
                    return false;
                }
                int length = 0;
                if (!EVP_EncryptUpdate(ctx, unsignedData(out), &length, unsignedData(block.constData()),
                        static_cast<int>(read))) {
                    qCInfo(lcCse) << "Could not encrypt";
                    return false;
                }
                if (!writeAll(output, unsignedData(out), length))
                    return false;
            }
            int length = 0;
            // GCM has no last block to write, but this step completes the tag, which cannot be
            // fetched before it.
            if (!EVP_EncryptFinal_ex(ctx, unsignedData(out), &length)) {
                qCInfo(lcCse) << "Could finalize encryption";
                return false;
            }
            if (!writeAll(output, unsignedData(out), length))
                return false;
            QByteArray tag(TagLength, '\0');
            if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, TagLength, unsignedData(tag))) {
                qCInfo(lcCse) << "Could not get e2EeTag";
                return false;
            }
            if (!writeAll(output, unsignedData(tag), TagLength))
                return false;
            if (!finishOutput(output))
                return false;
            // Handed out last, after the output has been flushed and closed, so a caller that
            // receives a tag also has the complete output.
            returnTag = tag;
            input->close();
            return true;
        }

        // Decrypts all but the last 16 bytes of input and then checks those as the tag. Plaintext
        // is written before that check, so after a false result the contents of output are
        // unverified and must be discarded. level and tagFailure let file and buffer callers keep
        // their own log severity and wording.
        bool decryptDevice(const QByteArray &key, const QByteArray &iv, QIODevice *input, QIODevice *output,
            QtMsgType level, const char *tagFailure)
        {
            const auto log = [level](const char *text) {
                if (level == QtWarningMsg)
                    qCWarning(lcCse) << text;
                else
                    qCInfo(lcCse) << text;
            };
            CipherCtx ctx;
            if (!setUpCipher(ctx, false, key, iv, level))
                return false;
            // Anything shorter than a whole tag cannot be authentic.
            if (input->size() < TagLength) {
                log("Could not set expected e2EeTag");
                return false;
            }
            // Marks where the ciphertext stops. For an input of 2516 bytes it is 2500, read as
            // 1024, 1024 and 452 bytes; an input of just 16 bytes skips the loop and has its tag
            // checked over an empty message.
            const qint64 limit = input->size() - TagLength;
            QByteArray block(BlockSize, Qt::Uninitialized);
            QByteArray out(BlockSize + TagLength - 1, Qt::Uninitialized);
            while (input->pos() < limit) {
                // Capping the read at limit keeps tag bytes out of the cipher, which would
                // otherwise decrypt them as data and fail the check.
                const qint64 read = input->read(block.data(), std::min(limit - input->pos(), BlockSize));
                if (read <= 0) {
                    log("Could not read data from file");
                    return false;
                }
                int length = 0;
                if (!EVP_DecryptUpdate(ctx, unsignedData(out), &length, unsignedData(block.constData()),
                        static_cast<int>(read))) {
                    log("Could not decrypt");
                    return false;
                }
                if (!writeAll(output, unsignedData(out), length))
                    return false;
            }
            QByteArray tag = input->read(TagLength);
            // The size is tested first because OpenSSL reads 16 bytes from the array whatever it
            // holds. The tag has to be in place before the final step, which compares it.
            if (tag.size() != TagLength
                || !EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, TagLength, unsignedData(tag))) {
                log("Could not set expected e2EeTag");
                return false;
            }
            int length = 0;
            // Fails when the computed tag differs, be it through a wrong key, a wrong IV or a
            // changed byte; OpenSSL does not tell these apart.
            if (EVP_DecryptFinal_ex(ctx, unsignedData(out), &length) != 1) {
                log(tagFailure);
                return false;
            }
            if (!writeAll(output, unsignedData(out), length))
                return false;
            if (!finishOutput(output))
                return false;
            input->close();
            return true;
        }

        QByteArray gzip(const QByteArray &data)
        {
            // Zeroed fields make zlib use its default allocation functions.
            z_stream stream{};
            // The fastest level: what is compressed is folder metadata, mostly base64 of random
            // keys, where a higher level saves little and costs each upload into a large folder.
            if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, GzipWindowBits, 8, Z_DEFAULT_STRATEGY)
                != Z_OK)
                return {};
            // deflateBound gives the largest size the output can have with these settings, so the
            // single deflate call below can finish without a loop. It must follow deflateInit2,
            // whose wrapper and window it takes into account.
            QByteArray result(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))),
                Qt::Uninitialized);
            // zlib declares its input pointer without const but does not write through it.
            stream.next_in = const_cast<Bytef *>(unsignedData(data.constData()));
            stream.avail_in = static_cast<uInt>(data.size());
            stream.next_out = unsignedData(result);
            stream.avail_out = static_cast<uInt>(result.size());
            const int status = deflate(&stream, Z_FINISH);
            const auto produced = static_cast<qsizetype>(stream.total_out);
            deflateEnd(&stream);
            // An empty result means failure without ambiguity: even empty data yields a gzip
            // header and trailer.
            if (status != Z_STREAM_END)
                return {};
            result.resize(produced);
            return result;
        }

        // One complete gzip (or zlib) stream, at most MaxInflatedSize bytes; empty otherwise.
        QByteArray gunzip(const QByteArray &data)
        {
            z_stream stream{};
            if (inflateInit2(&stream, AutoDetectWindowBits) != Z_OK)
                return {};
            stream.next_in = const_cast<Bytef *>(unsignedData(data.constData()));
            stream.avail_in = static_cast<uInt>(data.size());
            QByteArray result;
            int status = Z_OK;
            while (status == Z_OK) {
                // Checked before each further round, so memory stays bounded however far a small
                // input would expand.
                if (result.size() > MaxInflatedSize) {
                    qCWarning(lcCse) << "Refusing gzip data that inflates beyond" << MaxInflatedSize
                                     << "bytes";
                    inflateEnd(&stream);
                    return {};
                }
                const qsizetype start = result.size();
                // The last round may go one byte past the limit, which tells a result of exactly
                // the limit from a longer one. If the limit were 20000, the rounds would offer
                // 16384 and then 20000 - 16384 + 1 = 3617 bytes, and filling both gives 20001,
                // which is refused.
                const qsizetype step = std::min<qsizetype>(InflateStep, MaxInflatedSize - start + 1);
                result.resize(start + step);
                // Computed anew in each round because the resize may have moved the array.
                stream.next_out = unsignedData(result) + start;
                stream.avail_out = static_cast<uInt>(step);
                status = inflate(&stream, Z_NO_FLUSH);
                // Cuts off what inflate left unused, so the next round continues right after the
                // last byte produced.
                result.resize(start + step - static_cast<qsizetype>(stream.avail_out));
                if (status == Z_BUF_ERROR && stream.avail_in == 0)
                    break;
            }
            inflateEnd(&stream);
            // Truncated input ends here: once it is used up, inflate can make no progress and
            // returns Z_BUF_ERROR instead of Z_STREAM_END.
            if (status != Z_STREAM_END) {
                qCWarning(lcCse) << "Could not inflate the decrypted data: not one complete gzip stream";
                return {};
            }
            // Needed besides the check in the loop, because a stream may end in the very round
            // that fills the extra byte.
            if (result.size() > MaxInflatedSize) {
                qCWarning(lcCse) << "Refusing gzip data that inflates beyond" << MaxInflatedSize << "bytes";
                return {};
            }
            return result;
        }
    }

    // Closes both files on success and leaves them open on failure, when the caller has to dispose
    // of the partial output.
    bool fileEncryption(
        const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output, QByteArray &returnTag)
    {
        // A QFile that is not open is neither readable nor writable, so this catches unopened
        // files as well as wrong modes.
        if (!input->isReadable() || !output->isWritable()) {
            qCWarning(lcCse) << "Encrypting needs an input open for reading and an output open for writing";
            return false;
        }
        qCDebug(lcCse) << "Starting to encrypt the file" << input->fileName() << input->atEnd();
        if (!encryptDevice(key, iv, input, output, returnTag, QtInfoMsg))
            return false;
        qCDebug(lcCse) << "File Encrypted Successfully";
        return true;
    }

    bool fileDecryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output)
    {
        if (!input->isReadable() || !output->isWritable()) {
            qCWarning(lcCse) << "Decrypting needs an input open for reading and an output open for writing";
            return false;
        }
        return decryptDevice(key, iv, input, output, QtInfoMsg, "Could finalize decryption");
    }

    bool dataEncryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input,
        QByteArray &output, QByteArray &returnTag)
    {
        // Only a warning: encryption goes on and the output is the 16-byte tag alone.
        if (input.isEmpty())
            qCWarning(lcCse) << "Could not use empty input data";
        // QBuffer wants a non-const array. The copy shares its contents with input, so nothing is
        // duplicated, and it keeps the data intact should output be the same object as input.
        QByteArray inputCopy = input;
        QBuffer inputBuffer(&inputCopy);
        if (!inputBuffer.open(QIODevice::ReadOnly)) {
            qCWarning(lcCse) << "Could not open input buffer for reading" << inputBuffer.errorString();
            return false;
        }
        // Writes go straight into output from position 0. gzipThenEncryptData passes an empty
        // array, so it ends up with ciphertext and tag and nothing else.
        QBuffer outputBuffer(&output);
        if (!outputBuffer.open(QIODevice::WriteOnly)) {
            qCWarning(lcCse) << "Could not oppen output buffer for writing" << outputBuffer.errorString();
            return false;
        }
        qCDebug(lcCse) << "Starting to encrypt a buffer";
        if (!encryptDevice(key, iv, &inputBuffer, &outputBuffer, returnTag, QtInfoMsg))
            return false;
        qCDebug(lcCse) << "Buffer Encrypted Successfully";
        return true;
    }

    bool dataDecryption(
        const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output)
    {
        // Empty input is logged here and then refused in decryptDevice, as it is shorter than a
        // tag.
        if (input.isEmpty())
            qCWarning(lcCse) << "Could not use empty input data";
        QByteArray inputCopy = input;
        QBuffer inputBuffer(&inputCopy);
        if (!inputBuffer.open(QIODevice::ReadOnly)) {
            qCWarning(lcCse) << "Could not open input buffer for reading" << inputBuffer.errorString();
            return false;
        }
        QBuffer outputBuffer(&output);
        if (!outputBuffer.open(QIODevice::WriteOnly)) {
            qCWarning(lcCse) << "Could not oppen output buffer for writing" << outputBuffer.errorString();
            return false;
        }
        return decryptDevice(
            key, iv, &inputBuffer, &outputBuffer, QtWarningMsg, "Could not finalize decryption");
    }

    // Compresses first, because ciphertext has no patterns left for gzip to use. An empty return
    // means failure, since a successful one contains at least the tag.
    QByteArray gzipThenEncryptData(
        const QByteArray &key, const QByteArray &inputData, const QByteArray &iv, QByteArray &returnTag)
    {
        const QByteArray compressed = gzip(inputData);
        if (compressed.isEmpty())
            return {};
        // Makes sure that a failed encryption leaves no tag from an earlier call behind.
        returnTag.clear();
        QByteArray result;
        // The IV comes second here but last in this function's own parameters; all are QByteArray,
        // so a mix-up would compile.
        if (!dataEncryption(key, iv, compressed, result, returnTag))
            return {};
        return result;
    }

    QByteArray decryptThenUnGzipData(const QByteArray &key, const QByteArray &inputData, const QByteArray &iv)
    {
        QByteArray compressed;
        // On failure compressed may hold unverified bytes; they are dropped and never reach the
        // decompressor.
        if (!dataDecryption(key, iv, inputData, compressed)) {
            qCWarning(lcCse) << "Could not decrypt";
            return {};
        }
        return gunzip(compressed);
    }

    // totalSize counts the ciphertext and its tag, and chunkDecryption relies on it to recognise
    // the last chunk.
    StreamingDecryptor::StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize)
        : _totalSize(totalSize)
    {
        // A stream shorter than its tag cannot be authentic.
        if (!_ctx || key.size() != KeyLength || iv.isEmpty() || totalSize < TagLength)
            return;
        // Raised before the setup steps and lowered by any that fails. Later steps still run but
        // cannot raise it again, so one failure is enough to make chunkDecryption refuse its
        // input.
        _isInitialized = true;
        if (!EVP_DecryptInit_ex(_ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr)) {
            qCCritical(lcCse) << "Could not init cipher";
            _isInitialized = false;
        }
        EVP_CIPHER_CTX_set_padding(_ctx, 0);
        if (!EVP_CIPHER_CTX_ctrl(_ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr)) {
            qCCritical(lcCse) << "Could not set iv length";
            _isInitialized = false;
        }
        if (!EVP_DecryptInit_ex(
                _ctx, nullptr, nullptr, unsignedData(key.constData()), unsignedData(iv.constData()))) {
            qCCritical(lcCse) << "Could not set key and iv";
            _isInitialized = false;
        }
    }

    // Appends the plaintext of data to out and does nothing for size 0. Cutting the input keeps
    // each length within the int that OpenSSL takes: 200000 bytes become three pieces of 65536 and
    // one of 3392.
    bool StreamingDecryptor::decryptPieces(const char *data, qint64 size, QByteArray &out)
    {
        while (size > 0) {
            const qint64 piece = std::min(size, StreamingPieceSize);
            const qsizetype start = out.size();
            out.resize(start + piece);
            int length = 0;
            if (!EVP_DecryptUpdate(
                    _ctx, unsignedData(out) + start, &length, unsignedData(data), static_cast<int>(piece))) {
                qCCritical(lcCse) << "Could not decrypt";
                return false;
            }
            out.resize(start + length);
            data += piece;
            size -= piece;
        }
        return true;
    }

    // Chunks must arrive in stream order, in any sizes that add up to the total. An empty return
    // may mean an error, but also that all bytes so far are held back, as after a first chunk of
    // 10 bytes. Plaintext returned early is confirmed only once the last chunk passes the tag
    // check.
    QByteArray StreamingDecryptor::chunkDecryption(const char *input, quint64 chunkSize)
    {
        if (!_isInitialized) {
            qCCritical(lcCse) << "Decryption failed. Decryptor is not initialized!";
            return {};
        }
        if (!input) {
            qCCritical(lcCse) << "Decryption failed. Incorrect input!";
            return {};
        }
        if (chunkSize == 0) {
            qCCritical(lcCse) << "Decryption failed. Incorrect chunkSize!";
            return {};
        }
        if (_decryptedSoFar == 0)
            qCDebug(lcCse) << "Decryption started";
        // The subtraction cannot wrap, because each accepted chunk was no larger than what
        // remained.
        if (_isFinished || chunkSize > _totalSize - _decryptedSoFar) {
            qCCritical(lcCse) << "Decryption failed. Chunk is out of range!";
            return {};
        }
        const bool last = _decryptedSoFar + chunkSize == _totalSize;

        // Everything but the last 16 bytes seen so far is ciphertext: release it, hold those back.
        const auto size = static_cast<qint64>(chunkSize);
        // Take 84 bytes of ciphertext plus tag, arriving as 50, 10 and 40 bytes. The first call
        // releases 34 and holds 16; the second has 26 available and releases 10, all from the held
        // bytes; the third has 56 and releases 16 held and 24 new ones. That makes 84, and the 16
        // left are the tag.
        const qint64 available = _heldBack.size() + size;
        const qint64 release = std::max<qint64>(0, available - TagLength);
        const qint64 fromHeld = std::min<qint64>(release, _heldBack.size());
        const qint64 fromChunk = release - fromHeld;

        QByteArray result;
        result.reserve(release);
        // Held bytes are older than the chunk and must go first, since the cipher depends on their
        // position in the stream.
        if (!decryptPieces(_heldBack.constData(), fromHeld, result)
            || !decryptPieces(input, fromChunk, result))
            return {};
        // Both parts are copied, so the caller may reuse its buffer after the call.
        _heldBack = _heldBack.mid(fromHeld) + QByteArray(input + fromChunk, size - fromChunk);
        _decryptedSoFar += chunkSize;

        if (last) {
            if (_heldBack.size() != TagLength) {
                qCCritical(lcCse) << "Decryption failed. e2EeTag is missing!";
                return {};
            }
            // The held bytes are now the tag. OpenSSL needs them before the final step, where the
            // comparison takes place.
            if (!EVP_CIPHER_CTX_ctrl(_ctx, EVP_CTRL_GCM_SET_TAG, TagLength, _heldBack.data())) {
                qCCritical(lcCse) << "Could not set expected e2EeTag";
                return {};
            }
            unsigned char finalBlock[16];
            int length = 0;
            if (EVP_DecryptFinal_ex(_ctx, finalBlock, &length) != 1) {
                qCCritical(lcCse) << "Could finalize decryption";
                return {};
            }
            result.append(reinterpret_cast<const char *>(finalBlock), length);
            // Set only after the tag has matched, so it marks verified data and not merely the end
            // of input.
            _isFinished = true;
            qCDebug(lcCse) << "Decryption complete";
        }
        return result;
    }

} // namespace EncryptionHelper

} // namespace HVC
