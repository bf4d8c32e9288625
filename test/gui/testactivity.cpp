// The activity record: parsing recorded activity objects of the server (rich subjects, links,
// previews, icons, actions), the file-type icons and the identity and order of records.
#include "activity.h"

#include "account.h"

#include <QFile>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QTest>

using namespace HVC;

namespace {

// The port matters: a link that was completed from the account shows :8443, while one taken over
// from the record unchanged does not.
const QString accountUrl = QStringLiteral("https://cloud.example:8443");
// Path without a host, as relativeServerFileTypeIconPath() returns it. The preview rows put
// accountUrl in front to get the full address.
const QString iconPath = QStringLiteral("/index.php/apps/theming/img/core/filetypes/");

// Looks up one named object in the recorded JSON, reading the file anew for each call. A file that
// cannot be opened or a name that is not in it gives an empty object, so a misspelt name shows up
// as failed comparisons, with id 0 and no link, and not as a crash.
QJsonObject recorded(const QString &name)
{
    QFile file(QStringLiteral(TOLVARY_TEST_DATA_DIR "/tray/activities.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(name).toObject();
}

} // namespace

// The account is set up once and only read by the cases, so they do not depend on each other's
// order.
class TestActivity : public QObject
{
    Q_OBJECT

    AccountPtr _account;

    // Needs the account from initTestCase(), since links without a host are completed from its
    // URL.
    Activity parse(const QString &name) const { return Activity::fromActivityJson(recorded(name), _account); }

private slots:
    void initTestCase()
    {
        _account = Account::create();
        _account->setUrl(QUrl(accountUrl));
        _account->setDavUser(QStringLiteral("alice"));
    }

    void fields_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<qint64>("objectId");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("displaySubject");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("ownFileActivity");

        // The recorded text is "{user} shared {file} with you, see {1bad} and {missing}". Known
        // placeholders become names, {missing} becomes nothing, which leaves the space at the end,
        // and {1bad} stays as written because it does not count as a placeholder. The icon does
        // not belong to a file change and is kept.
        QTest::newRow("path-only link gets the account's host and port, query kept")
            << "shared file" << qint64(101) << qint64(42) << accountUrl + "/apps/files/?dir=/Docs"
            << "Bob Builder shared report.pdf with you, see {1bad} and "
            << "https://cloud.example/apps/files/img/share.svg" << false;
        // 4294967301 is 2^32 + 5, so an id that passed through 32 bits anywhere would arrive as 5.
        // The link has no port and must not be given the account's 8443.
        QTest::newRow("another host keeps its own port, ids above 2^32")
            << "own created image" << qint64(5000000000) << qint64(4294967301)
            << "https://elsewhere.example/path"
            << ""
            << "image://svgimage-custom-color/add.svg" << true;
        // The rich subject is too short to be used, so no display subject is built;
        // richParameters() checks the same record for its empty template and parameters.
        QTest::newRow("another host with a port, a short rich subject")
            << "renamed text" << qint64(103) << qint64(0) << "https://elsewhere.example:8443/x"
            << ""
            << "image://svgimage-custom-color/change.svg" << true;
        // A link that cannot be parsed ends up as an empty URL and is not turned into the
        // account's address.
        QTest::newRow("invalid link is empty") << "deleted without previews" << qint64(104) << qint64(0) << ""
                                               << ""
                                               << "image://svgimage-custom-color/delete.svg" << true;
        // The record yields a link although the file rows' rules do not apply: it is taken from
        // the rich parameters and completed with the account's host and port.
        QTest::newRow("calendar link from the first parameter in key order")
            << "calendar event" << qint64(105) << qint64(0) << accountUrl + "/apps/calendar/team"
            << "Bob added Standup to Team"
            << "https://cloud.example/apps/calendar/img/calendar.svg" << false;
        QTest::newRow("security keeps the server's icon")
            << "security" << qint64(106) << qint64(0) << ""
            << ""
            << "https://cloud.example/apps/core/img/actions/password.svg" << false;
        // The built-in icon appears here although the last column is false, so the choice of icon
        // does not hang on the activity being the user's own file change.
        QTest::newRow("server change icon with previews becomes the change icon")
            << "changed with preview" << qint64(107) << qint64(0) << ""
            << ""
            << "image://svgimage-custom-color/change.svg" << false;
    }

    // QTEST finds the expected value by the column name, so these strings have to match those in
    // fields_data(). The last two comparisons hold for each row: the account is named by its
    // display name, and the file path starts out equal to the object name.
    void fields()
    {
        QFETCH(QString, name);
        const Activity activity = parse(name);
        QCOMPARE(activity.type, Activity::ActivityType);
        QTEST(activity.id, "id");
        QTEST(activity.objectId, "objectId");
        QTEST(activity.link.toString(), "link");
        QTEST(activity.displaySubject, "displaySubject");
        QTEST(activity.icon, "icon");
        QTEST(activity.isCurrentUserFileActivity, "ownFileActivity");
        QCOMPARE(activity.accountName, _account->displayName());
        QCOMPARE(activity.filePath, activity.objectName);
    }

    void richParameters()
    {
        const Activity activity = parse(QStringLiteral("shared file"));
        // richSubject keeps the template with its braces, unlike displaySubject, where the names
        // are filled in.
        QCOMPARE(
            activity.richSubject, QStringLiteral("{user} shared {file} with you, see {1bad} and {missing}"));
        // The keys are expected in sorted order, "file" before "user", whatever their order in the
        // text.
        QCOMPARE(activity.subjectRichParameters.keys(), (QStringList{"file", "user"}));
        const auto file = activity.subjectRichParameters.value("file").value<RichSubjectParameter>();
        QCOMPARE(file.path, QStringLiteral("Docs/report.pdf"));
        // The file's link carries the account's port, just as the activity's own link does. The
        // user parameter has neither path nor link, and both stay empty instead of turning into
        // the bare account address.
        QCOMPARE(file.link, QUrl(accountUrl + "/f/42"));
        const auto user = activity.subjectRichParameters.value("user").value<RichSubjectParameter>();
        QVERIFY(user.path.isEmpty());
        QVERIFY(user.link.isEmpty());

        const Activity shortRich = parse(QStringLiteral("renamed text"));
        QVERIFY(shortRich.richSubject.isEmpty());
        QVERIFY(shortRich.subjectRichParameters.isEmpty());
    }

    void previews_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("isMimeTypeIcon");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<qint64>("fileId");
        QTest::addColumn<QString>("filename");

        // A PDF is shown by the icon of its type, built from the account URL, the icon path and
        // the file name that fileTypeIcons() expects for application/pdf.
        QTest::newRow("pdf shows the generic icon")
            << "shared file" << accountUrl + iconPath + "application-pdf.svg" << true << "application/pdf"
            << qint64(42) << "report.pdf";
        // An image is the case where the server's preview address is kept untouched, without the
        // account's port. The file id is again above 2^32.
        QTest::newRow("image keeps the server's preview, 64-bit file id")
            << "own created image"
            << "https://cloud.example/core/preview?fileId=4294967301" << false << "image/jpeg"
            << qint64(4294967301) << "photo.jpg";
        // The icon follows the MIME type of the preview, image/png, and not the ending of a.md,
        // which would lead to text.svg.
        QTest::newRow("any preview of a rename is the generic icon")
            << "renamed text" << accountUrl + iconPath + "image.svg" << true << "image/png" << qint64(0)
            << "a.md";
        // With no preview recorded, the type is worked out from the name: .md gives text/markdown,
        // which leads to text.svg. The name keeps its leading slash, and the file id stays 0.
        QTest::newRow("file without previews gets one from its name")
            << "deleted without previews" << accountUrl + iconPath + "text.svg" << true << "text/markdown"
            << qint64(0) << "/notes.md";
        // The address is the server's own, yet the entry counts as a type icon because the record
        // says so. The flag cannot be derived from the address.
        QTest::newRow("server's icon flag is kept")
            << "changed with preview"
            << "https://cloud.example/preview/doc" << true << "application/vnd.oasis.opendocument.text"
            << qint64(0) << "doc.odt";
    }

    void previews()
    {
        QFETCH(QString, name);
        const Activity activity = parse(name);
        // A failed comparison leaves the function, so constFirst() is not reached with an empty
        // list.
        QCOMPARE(activity.previews.size(), 1);
        const PreviewData &preview = activity.previews.constFirst();
        QTEST(preview.source, "source");
        QTEST(preview.isMimeTypeIcon, "isMimeTypeIcon");
        QTEST(preview.mimeType, "mimeType");
        QTEST(preview.fileId, "fileId");
        QTEST(preview.filename, "filename");
    }

    // The fallback that makes a preview from the file name is for file activities only; without
    // that limit these two would get an icon for something that is not a file.
    void nonFileActivityHasNoPreview()
    {
        QVERIFY(parse(QStringLiteral("calendar event")).previews.isEmpty());
        QVERIFY(parse(QStringLiteral("security")).previews.isEmpty());
    }

    // The links keep the order of the record. An index of -1 means that the link has not been
    // given a place yet; the conversion to buttons sets it, and clicks rely on it.
    void actions()
    {
        const Activity activity = parse(QStringLiteral("security"));
        QCOMPARE(activity.links.size(), 2);
        QCOMPARE(activity.links.at(0).label, QStringLiteral("Accept share"));
        QCOMPARE(activity.links.at(0).verb, QByteArray("POST"));
        QCOMPARE(activity.links.at(0).link, QStringLiteral("https://cloud.example/ocs/accept"));
        QVERIFY(activity.links.at(0).primary);
        QCOMPARE(activity.links.at(1).verb, QByteArray("WEB"));
        QVERIFY(!activity.links.at(1).primary);
        QVERIFY(activity.links.at(1).imageSource.isEmpty());
        QCOMPARE(activity.links.at(1).actionIndex, -1);
    }

    // Missing fields must give defaults, not a failure: id 0, an invalid date, no link. The
    // preview made from the name must not appear either, since there is no file to name.
    void emptyObject()
    {
        const Activity activity = Activity::fromActivityJson(QJsonObject(), _account);
        QCOMPARE(activity.id, 0);
        QVERIFY(activity.link.isEmpty());
        QVERIFY(!activity.dateTime.isValid());
        QVERIFY(activity.icon.isEmpty());
        QVERIFY(activity.previews.isEmpty());
    }

    void fileTypeIcons_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("icon");
        // An unknown name gives an invalid QMimeType, which has to end at the same general icon as
        // a valid type without an icon of its own, such as application/zip.
        QTest::newRow("invalid") << "no/such-type"
                                 << "file.svg";
        QTest::newRow("markdown inherits text") << "text/markdown"
                                                << "text.svg";
        // The type name does not begin with "text/", so this row passes only if the parents of a
        // type are looked at and not just its prefix.
        QTest::newRow("shell script inherits text") << "application/x-shellscript"
                                                    << "text.svg";
        QTest::newRow("image") << "image/png"
                               << "image.svg";
        QTest::newRow("audio") << "audio/mpeg"
                               << "audio.svg";
        QTest::newRow("video") << "video/mp4"
                               << "video.svg";
        QTest::newRow("word") << "application/msword"
                              << "x-office-document.svg";
        QTest::newRow("drawing") << "application/vnd.oasis.opendocument.graphics"
                                 << "x-office-drawing.svg";
        QTest::newRow("presentation")
            << "application/vnd.openxmlformats-officedocument.presentationml.presentation"
            << "x-office-presentation.svg";
        // Spreadsheets have no icon of their own here and share that of word documents, while
        // drawings and presentations are told apart.
        QTest::newRow("spreadsheet shares the document icon")
            << "application/vnd.oasis.opendocument.spreadsheet"
            << "x-office-document.svg";
        QTest::newRow("pdf") << "application/pdf"
                             << "application-pdf.svg";
        QTest::newRow("anything else") << "application/zip"
                                       << "file.svg";
    }

    void fileTypeIcons()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, icon);
        QCOMPARE(Activity::relativeServerFileTypeIconPath(QMimeDatabase().mimeTypeForName(mimeType)),
            iconPath + icon);
    }

    // Type, id and account make up the identity. Each row after the first changes one of them and
    // expects inequality, so dropping any of the three from the comparison fails a row.
    void operators_data()
    {
        QTest::addColumn<int>("typeB");
        QTest::addColumn<qint64>("idB");
        QTest::addColumn<QString>("accountB");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same identity, other fields differ")
            << int(Activity::ActivityType) << qint64(7) << "a" << true;
        QTest::newRow("other type") << int(Activity::NotificationType) << qint64(7) << "a" << false;
        QTest::newRow("other id") << int(Activity::ActivityType) << qint64(8) << "a" << false;
        QTest::newRow("other account") << int(Activity::ActivityType) << qint64(7) << "b" << false;
    }

    void operators()
    {
        QFETCH(int, typeB);
        QFETCH(qint64, idB);
        QFETCH(QString, accountB);
        QFETCH(bool, equal);
        // The type of a is left at its default. The first row expects equality with ActivityType,
        // so it also pins that default.
        Activity a;
        a.id = 7;
        a.accountName = QStringLiteral("a");
        a.subject = QStringLiteral("one");
        a.dateTime = QDateTime::fromSecsSinceEpoch(1000);
        // Subject and date differ from those of a in each row, which shows that equality does not
        // look at them.
        Activity b;
        b.type = Activity::Type(typeB);
        b.id = idB;
        b.accountName = accountB;
        b.subject = QStringLiteral("two");
        b.dateTime = QDateTime::fromSecsSinceEpoch(2000);
        QCOMPARE(a == b, equal);
        QCOMPARE(a != b, !equal);
        // The later date, 2000 seconds against 1000, sorts first, so a plain ascending sort puts
        // the newest record on top.
        QVERIFY(b < a); // newer first
        QVERIFY(a > b);
        // With equal dates neither record comes before the other, even where id, type or account
        // differ. Sorting needs this: an order that put both before each other would be invalid
        // for the standard algorithms.
        b.dateTime = a.dateTime;
        QVERIFY(!(a < b));
        QVERIFY(!(b < a));
    }
};

// Parsing and comparing need no window system, so the case runs with a core application only.
QTEST_GUILESS_MAIN(TestActivity)
#include "testactivity.moc"
