// Feeds arbitrary bytes to the listing's multistatus parser. Beyond crashes and sanitizer
// reports, it fails when the parser reports a name that is not the listed folder or one plain
// entry of it: a name that could lead out of the sync folder.
#include "lscolxmlparser.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

namespace {

void dropMessages(QtMsgType, const QMessageLogContext &, const QString &) { }

bool isPlainEntryOf(const QString &name, const QString &folder)
{
    if (name == folder)
        return true;
    if (!name.startsWith(folder + QLatin1Char('/')))
        return false;
    const QString entry = name.mid(folder.size() + 1);
    return !entry.isEmpty() && !entry.contains(QLatin1Char('/')) && !entry.contains(QChar(0))
        && entry != QLatin1String(".") && entry != QLatin1String("..");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(dropMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    // The listed folder as requested, and the root, whose entries need no prefix.
    const struct
    {
        QString expected;
        QString folder;
    } listings[] = {
        {QStringLiteral("/remote.php/dav/files/alice/A/"), QStringLiteral("/remote.php/dav/files/alice/A")},
        {QStringLiteral("/"), QString()}};
    for (const auto &listing : listings) {
        HVC::LsColXMLParser parser;
        QHash<QString, HVC::ExtraFolderInfo> infos;
        QObject::connect(&parser, &HVC::LsColXMLParser::directoryListingIterated,
            [&listing](const QString &name, const QMap<QString, QString> &properties) {
                if (!isPlainEntryOf(name, listing.folder))
                    std::abort();
                qsizetype length = 0;
                for (auto it = properties.cbegin(); it != properties.cend(); ++it)
                    length += it.key().size() + it.value().size();
                (void)length;
            });
        QObject::connect(
            &parser, &HVC::LsColXMLParser::directoryListingSubfolders, [&](const QStringList &items) {
                for (const QString &item : items) {
                    QString name = item;
                    if (name.endsWith(QLatin1Char('/')))
                        name.chop(1);
                    if (!isPlainEntryOf(name, listing.folder))
                        std::abort();
                }
            });
        parser.parse(body, &infos, listing.expected);
    }
    return 0;
}
