// How much reading a server listing costs beyond the XML tokenizer: a generated multistatus
// document of one large folder goes through LsColXMLParser, with propertyMapToRemoteInfo for
// every entry as discovery does, next to a bare QXmlStreamReader pass over the same bytes fed the
// same way.
// Also prints the peak memory the parse adds on top of the document.
// Usage: listing_bench [entries]   (or TOLVARY_BENCH_SIZE; default 100000)
#include "benchmark.h"
#include "davnamespaces.h"
#include "lscoljob.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QXmlStreamReader>

#include <sys/resource.h>

#include <cstdio>

using namespace HVC;

namespace {

// The peak resident set of the process so far, in KiB.
long peakKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One folder of `entries` items as a server answers the default property list: a 200 propstat
// with what the item has, a 404 propstat with what it lacks; every tenth item a folder.
QByteArray listing(int entries)
{
    const QByteArray base = "/remote.php/dav/files/alice/Photos/2023";
    QByteArray doc;
    doc.reserve(qsizetype(entries) * 1100);
    doc += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:hv=\"";
    doc += hvNamespaceC;
    doc += "\" xmlns:bv=\"";
    doc += bvNamespaceC;
    doc += "\">\n";
    const auto folderResponse = [&](const QByteArray &href, int id) {
        doc += "<d:response><d:href>" + href
            + "/</d:href><d:propstat><d:prop>"
              "<d:resourcetype><d:collection/></d:resourcetype>"
              "<d:getlastmodified>Tue, 14 Nov 2023 22:13:20 GMT</d:getlastmodified>"
              "<d:getetag>&quot;6553f1a0c6a3"
            + QByteArray::number(id, 16)
            + "&quot;</d:getetag>"
              "<d:quota-available-bytes>-3</d:quota-available-bytes><d:quota-used-bytes>104857600</d:quota-used-bytes>"
              "<hv:size>104857600</hv:size><hv:id>"
            + QByteArray::number(id).rightJustified(8, '0')
            + "ocabcdef</hv:id>"
              "<hv:fileid>"
            + QByteArray::number(id)
            + "</hv:fileid><hv:permissions>RGDNVCK</hv:permissions>"
              "<hv:share-types/><bv:is-encrypted>0</bv:is-encrypted><bv:is-mount-root>false</bv:is-mount-root>"
              "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat><d:propstat><d:prop>"
              "<d:getcontentlength/><hv:downloadURL/><hv:dDC/><hv:checksums/><bv:metadata-files-live-photo/>"
              "<bv:share-attributes/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>\n";
    };
    folderResponse(base, 1);
    for (int i = 0; i < entries; ++i) {
        const int id = 1000 + i;
        if (i % 10 == 9) {
            folderResponse(base + "/Album%20" + QByteArray::number(i), id);
            continue;
        }
        doc += "<d:response><d:href>" + base + "/IMG_" + QByteArray::number(i).rightJustified(6, '0')
            + "%20%C3%A9t%C3%A9.jpg</d:href><d:propstat><d:prop><d:resourcetype/>"
              "<d:getlastmodified>Wed, 15 Nov 2023 08:"
            + QByteArray::number(10 + i % 50) + ":" + QByteArray::number(10 + i % 49)
            + " GMT</d:getlastmodified><d:getcontentlength>" + QByteArray::number(2000000 + i)
            + "</d:getcontentlength><d:getetag>&quot;" + QByteArray::number(qHash(i), 16)
            + "&quot;</d:getetag><hv:size>" + QByteArray::number(2000000 + i) + "</hv:size><hv:id>"
            + QByteArray::number(id).rightJustified(8, '0') + "ocabcdef</hv:id><hv:fileid>"
            + QByteArray::number(id)
            + "</hv:fileid><hv:permissions>RGDNVW</hv:permissions><hv:checksums><hv:checksum>SHA1:"
            + QByteArray::number(qHash(i) * 2654435761u, 16).repeated(3).left(40)
            + " MD5:" + QByteArray::number(qHash(i), 16).repeated(4).left(32)
            + "</hv:checksum></hv:checksums><hv:share-types/><bv:is-encrypted>0</bv:is-encrypted>"
              "<bv:is-mount-root>false</bv:is-mount-root></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
              "<d:propstat><d:prop><d:quota-available-bytes/><d:quota-used-bytes/><hv:downloadURL/><hv:dDC/>"
              "<bv:metadata-files-live-photo/><bv:share-attributes/></d:prop>"
              "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>\n";
    }
    doc += "</d:multistatus>\n";
    return doc;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 entries = TestSupport::sizeArgument(argc, argv, "TOLVARY_BENCH_SIZE", 100000);
    if (entries < 0) {
        std::fprintf(stderr, "usage: listing_bench [entries]\n");
        return 2;
    }
    const QByteArray doc = listing(int(entries));
    const QString expectedPath = QStringLiteral("/remote.php/dav/files/alice/Photos/2023");

    qint64 tokens = 0;
    // The reader fed through a device, as the parser feeds it.
    const auto floor = [&] {
        QBuffer device;
        device.setData(doc);
        device.open(QIODevice::ReadOnly);
        QXmlStreamReader reader(&device);
        tokens = 0;
        while (!reader.atEnd()) {
            reader.readNext();
            ++tokens;
        }
        return !reader.hasError();
    };
    qint64 reported = 0;
    qint64 bytes = 0;
    const auto parse = [&] {
        LsColXMLParser parser;
        // What discovery asks for, as the job tells its parser.
        QSet<QString> wanted;
        for (const QByteArray &property : LsColJob::defaultProperties(LsColJob::RootFolder, {}))
            wanted.insert(QString::fromUtf8(property.mid(property.lastIndexOf(':') + 1)));
        parser.setWantedProperties(wanted);
        QHash<QString, ExtraFolderInfo> folderInfos;
        reported = 0;
        bytes = 0;
        QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, &parser,
            [&](const QString &name, const QMap<QString, QString> &properties) {
                RemoteInfo info;
                info.name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
                LsColJob::propertyMapToRemoteInfo(
                    properties, RemotePermissions::MountedPermissionAlgorithm::FromMountRootProperty, info);
                bytes += info.size;
                ++reported;
            });
        return parser.parse(doc, &folderInfos, expectedPath) && reported == entries + 1;
    };

    // Warm both up once, and learn what each adds to the peak on top of the document.
    const long documentKib = peakKib();
    const bool floorRead = floor();
    const long floorKib = peakKib();
    if (!floorRead || !parse()) {
        std::fprintf(stderr, "the generated listing did not parse (%lld of %lld entries)\n",
            static_cast<long long>(reported), static_cast<long long>(entries + 1));
        return 1;
    }
    const long parseKib = peakKib();

    const QList<double> best = TestSupport::bestSecondsInTurns({parse, floor});
    TestSupport::printFigure("listing parse " + QByteArray::number(entries) + " entries", best[0], best[1]);
    std::printf("listing document %.1f MiB, %lld tokens; peak memory %.1f MiB: tokenizer %.1f MiB above the "
                "document, parse %.1f MiB above that\n",
        doc.size() / 1048576.0, static_cast<long long>(tokens), parseKib / 1024.0,
        (floorKib - documentKib) / 1024.0, (parseKib - floorKib) / 1024.0);
    return 0;
}
