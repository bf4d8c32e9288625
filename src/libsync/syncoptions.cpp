// Sync options: chunk-size bounds, environment overrides and the file filter.
#include "syncoptions.h"

#include "utility.h"
#include "vfs.h"

#include <QLoggingCategory>

#include <limits>

namespace HVC {

namespace {

    Q_LOGGING_CATEGORY(lcSyncOptions, "brevora.sync.engine", QtInfoMsg)

    // An unsigned 32-bit decimal from the environment, for a size or duration. Empty when unset,
    // empty or not such a number (a warning says so, and the setting keeps its value).
    std::optional<qint64> unsignedFromEnvironment(const char *name)
    {
        const QByteArray value = qgetenv(name);
        if (value.isEmpty())
            return {};
        bool ok = false;
        const uint parsed = value.toUInt(&ok);
        if (!ok) {
            qCWarning(lcSyncOptions) << "Ignoring" << name << "=" << value << ": not a number from 0 to"
                                     << std::numeric_limits<uint>::max();
            return {};
        }
        return qint64(parsed);
    }

    // Uploads divide by the chunk sizes and cut chunks of them: none may be 0.
    std::optional<qint64> chunkSizeFromEnvironment(const char *name)
    {
        const auto value = unsignedFromEnvironment(name);
        if (value && *value < 1) {
            qCWarning(lcSyncOptions) << "Raising" << name << "from 0 to 1 byte";
            return 1;
        }
        return value;
    }

    QRegularExpression::PatternOptions filterOptions()
    {
        return Utility::fsCasePreserving() ? QRegularExpression::CaseInsensitiveOption
                                           : QRegularExpression::NoPatternOption;
    }

} // namespace

SyncOptions::SyncOptions()
    : _vfs(new VfsOff)
{
}

SyncOptions::~SyncOptions() = default;

void SyncOptions::setMinChunkSize(qint64 value)
{
    _minChunkSize = qMax(_minChunkSize, qMin(_maxChunkSize, value));
}

void SyncOptions::setMaxChunkSize(qint64 value)
{
    _maxChunkSize = qMax(_minChunkSize, qMin(_maxChunkSize, value));
}

void SyncOptions::fillFromEnvironmentVariables()
{
    if (const auto size = chunkSizeFromEnvironment("HALVANE_CHUNK_SIZE"))
        _initialChunkSize = *size;
    if (const auto size = chunkSizeFromEnvironment("HALVANE_MIN_CHUNK_SIZE"))
        _minChunkSize = *size;
    if (const auto size = chunkSizeFromEnvironment("HALVANE_MAX_CHUNK_SIZE"))
        _maxChunkSize = *size;
    if (const auto duration = unsignedFromEnvironment("HALVANE_TARGET_CHUNK_UPLOAD_DURATION"))
        _targetChunkUploadDuration = std::chrono::milliseconds(*duration);

    bool ok = false;
    const int parallel = qgetenv("HALVANE_MAX_PARALLEL").toInt(&ok);
    if (ok && parallel > 0)
        _parallelNetworkJobs = parallel;
}

void SyncOptions::verifyChunkSizes()
{
    _minChunkSize = qMin(_minChunkSize, _initialChunkSize);
    _maxChunkSize = qMax(_maxChunkSize, _initialChunkSize);
}

void SyncOptions::setFilePattern(const QString &pattern)
{
    // The separator class holds "/" and an escaped backslash.
    _fileRegex.setPatternOptions(filterOptions());
    _fileRegex.setPattern(QLatin1String("(^|/|\\\\)") + pattern + QLatin1Char('$'));
}

void SyncOptions::setPathPattern(const QString &pattern)
{
    _fileRegex.setPatternOptions(filterOptions());
    _fileRegex.setPattern(pattern);
}

} // namespace HVC
