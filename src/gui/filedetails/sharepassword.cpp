// Share passwords. Every character and every insertion point is drawn from the random source
// with rejection, so no value is likelier than another.
#include "sharepassword.h"

#include <QList>
#include <QLoggingCategory>

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <optional>

namespace HVC {

Q_LOGGING_CATEGORY(lcSharePassword, "com.brevora.sharemodel.password", QtInfoMsg)

namespace {
    constexpr int baseLength = 24;
    constexpr char16_t firstPrintable = u'!';
    constexpr int printableCount = 94; // "!" to "~"

    // In the order they are filled; the special characters include non-ASCII ones that only
    // enter through the filling.
    const std::array<QString, 4> &characterClasses()
    {
        static const std::array<QString, 4> classes{
            QStringLiteral("0123456789"),
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
            QStringLiteral("abcdefghijklmnopqrstuvwxyz"),
            QString::fromUtf16(u"\u00AA\u00BA\\/|\"'*+-_\u00B4\u00A8{}\u00B7#$%&()=[]<>;:@~"),
        };
        return classes;
    }

    RandomBytesSource &installedSource()
    {
        static RandomBytesSource source;
        return source;
    }

    bool randomBytes(unsigned char *buffer, int length)
    {
        if (const auto &source = installedSource())
            return source(buffer, length);
        return RAND_bytes(buffer, length) == 1;
    }

    // A value in [0, bound) without modulo bias: 32-bit draws at or above the largest multiple
    // of bound are drawn again.
    std::optional<uint32_t> uniform(uint32_t bound)
    {
        const uint64_t range = uint64_t(1) << 32;
        const uint64_t limit = range - range % bound;
        for (;;) {
            std::array<unsigned char, 4> bytes{};
            if (!randomBytes(bytes.data(), int(bytes.size())))
                return std::nullopt;
            const uint32_t value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16
                | uint32_t(bytes[3]) << 24;
            if (value < limit)
                return value % bound;
        }
    }

    std::optional<QString> printableBase()
    {
        // 188 is the largest multiple of 94 below 256: bytes above it are drawn again.
        constexpr int byteLimit = printableCount * (256 / printableCount);
        QString base;
        base.reserve(baseLength + 4);
        while (base.size() < baseLength) {
            std::array<unsigned char, baseLength> bytes{};
            if (!randomBytes(bytes.data(), int(bytes.size())))
                return std::nullopt;
            for (const unsigned char byte : bytes) {
                if (byte < byteLimit && base.size() < baseLength)
                    base.append(QChar(char16_t(firstPrintable + byte % printableCount)));
            }
        }
        return base;
    }

    bool containsAny(const QString &password, const QString &characters)
    {
        for (const QChar c : password) {
            if (characters.contains(c))
                return true;
        }
        return false;
    }
} // namespace

void setRandomBytesSource(RandomBytesSource source)
{
    installedSource() = std::move(source);
}

QString generateSharePassword()
{
    auto password = printableBase();
    if (!password) {
        qCWarning(lcSharePassword) << "The random source failed; no password was made";
        return {};
    }
    for (const auto &characters : characterClasses()) {
        if (containsAny(*password, characters))
            continue;
        // Never at the end: the position is one before which the character goes.
        const auto position = uniform(uint32_t(password->size()));
        const auto index = position ? uniform(uint32_t(characters.size())) : std::nullopt;
        if (!index) {
            qCWarning(lcSharePassword) << "The random source failed; no password was made";
            return {};
        }
        password->insert(int(*position), characters.at(int(*index)));
    }
    return *password;
}

} // namespace HVC
