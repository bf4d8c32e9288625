// The activity record: parsing the server's activity objects, file-type icons, identity.
#include "activity.h"

#include "rowtext.h"

#include <QJsonArray>
#include <QMimeDatabase>
#include <QRegularExpression>

namespace HVC {

namespace {

    const QString fileTypeIconsPath = QStringLiteral("/index.php/apps/theming/img/core/filetypes/");
    const QString customColorIcon = QStringLiteral("image://svgimage-custom-color/%1");

    // Server links are often only a path. A link on the account's host without a port of its own
    // takes the account's port; a link to another host keeps what it says, since the account's
    // port means nothing there.
    QUrl absoluteLink(const QString &text, const AccountPtr &account)
    {
        if (text.isEmpty())
            return {};
        // A path keeps its query: read as user input it would be a local file name.
        const bool pathOnly = text.startsWith(QLatin1Char('/')) && !text.startsWith(QLatin1String("//"));
        QUrl link = pathOnly ? QUrl(text, QUrl::TolerantMode) : QUrl::fromUserInput(text);
        if (!link.isValid())
            return {};
        const QUrl accountUrl = account ? account->url() : QUrl();
        bool onAccountHost = false;
        if (link.host().isEmpty()) {
            link.setScheme(accountUrl.scheme());
            link.setHost(accountUrl.host(QUrl::FullyDecoded));
            onAccountHost = true;
        } else {
            onAccountHost = link.host().compare(accountUrl.host(), Qt::CaseInsensitive) == 0;
        }
        if (onAccountHost && link.port() == -1)
            link.setPort(accountUrl.port());
        return link;
    }

    bool inheritsAny(const QMimeType &type, std::initializer_list<const char *> names)
    {
        for (const char *name : names) {
            if (type.inherits(QString::fromLatin1(name)))
                return true;
        }
        return false;
    }

    void parseRichSubject(const QJsonObject &json, const AccountPtr &account, Activity &activity)
    {
        const QJsonArray rich = json.value(QStringLiteral("subject_rich")).toArray();
        if (rich.size() < 2)
            return;
        activity.richSubject = rich.at(0).toString();
        const QJsonObject parameters = rich.at(1).toObject();
        for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
            const QJsonObject value = it.value().toObject();
            RichSubjectParameter parameter;
            parameter.type = value.value(QStringLiteral("type")).toString();
            parameter.id = value.value(QStringLiteral("id")).toString();
            parameter.name = value.value(QStringLiteral("name")).toString();
            parameter.path = value.value(QStringLiteral("path")).toString();
            parameter.link = absoluteLink(value.value(QStringLiteral("link")).toString(), account);
            activity.subjectRichParameters.insert(it.key(), QVariant::fromValue(parameter));
            if (activity.objectType == QLatin1String("calendar") && activity.link.isEmpty())
                activity.link = parameter.link;
        }

        static const QRegularExpression placeholder(QStringLiteral("({[A-Za-z][A-Za-z0-9\\-_.]+})"));
        static const QRegularExpression braces(QStringLiteral("[{}]"));
        activity.displaySubject = activity.richSubject;
        auto matches = placeholder.globalMatch(activity.richSubject);
        while (matches.hasNext()) {
            const QString whole = matches.next().captured(1);
            const QString key = QString(whole).remove(braces);
            const QString name = activity.subjectRichParameters.value(key).value<RichSubjectParameter>().name;
            activity.displaySubject.replace(whole, name);
        }
    }

    void parsePreviews(const QJsonObject &json, const AccountPtr &account, Activity &activity)
    {
        const QMimeDatabase mimeDatabase;
        const QString accountUrl = account ? account->url().toString() : QString();
        for (const QJsonValue &value : json.value(QStringLiteral("previews")).toArray()) {
            const QJsonObject object = value.toObject();
            PreviewData preview;
            preview.link = object.value(QStringLiteral("link")).toString();
            preview.mimeType = object.value(QStringLiteral("mimeType")).toString();
            preview.fileId = object.value(QStringLiteral("fileId")).toInteger(0);
            preview.view = object.value(QStringLiteral("view")).toString();
            preview.filename = object.value(QStringLiteral("filename")).toString();
            const QMimeType type = mimeDatabase.mimeTypeForName(preview.mimeType);
            if (preview.mimeType.contains(QLatin1String("text/"))
                || preview.mimeType.contains(QLatin1String("/pdf"))
                || activity.eventType == QLatin1String("file_renamed")) {
                preview.source = accountUrl + Activity::relativeServerFileTypeIconPath(type);
                preview.isMimeTypeIcon = true;
            } else {
                preview.source = object.value(QStringLiteral("source")).toString();
                preview.isMimeTypeIcon = object.value(QStringLiteral("isMimeTypeIcon")).toBool(false);
            }
            activity.previews.append(preview);
        }

        if (activity.previews.isEmpty() && activity.objectType == QLatin1String("files")) {
            const QMimeType type =
                mimeDatabase.mimeTypeForFile(activity.filePath, QMimeDatabase::MatchExtension);
            PreviewData preview;
            preview.filename = activity.filePath;
            preview.mimeType = type.name();
            preview.source = accountUrl + Activity::relativeServerFileTypeIconPath(type);
            preview.isMimeTypeIcon = true;
            activity.previews.append(preview);
        }
    }

    void chooseIcon(Activity &activity)
    {
        if (activity.icon.isEmpty()) {
            if (activity.eventType == QLatin1String("file_created"))
                activity.icon = customColorIcon.arg(QStringLiteral("add.svg"));
            else if (activity.eventType == QLatin1String("file_deleted"))
                activity.icon = customColorIcon.arg(QStringLiteral("delete.svg"));
            else if (activity.eventType == QLatin1String("file_renamed")
                || activity.eventType == QLatin1String("file_changed"))
                activity.icon = customColorIcon.arg(QStringLiteral("change.svg"));
        }
        if (activity.previews.isEmpty())
            return;
        if (activity.icon.contains(QLatin1String("add-color.svg")))
            activity.icon = customColorIcon.arg(QStringLiteral("add.svg"));
        else if (activity.icon.contains(QLatin1String("delete.svg")))
            activity.icon = customColorIcon.arg(QStringLiteral("delete.svg"));
        else if (activity.icon.contains(QLatin1String("change.svg"))
            || activity.icon.contains(QLatin1String("rename.svg"))
            || activity.icon.contains(QLatin1String("move.svg")))
            activity.icon = customColorIcon.arg(QStringLiteral("change.svg"));
    }

} // namespace

ActivityLink ActivityLink::createFomJsonObject(const QJsonObject &obj)
{
    ActivityLink link;
    link.label = QUrl::fromPercentEncoding(obj.value(QStringLiteral("label")).toString().toUtf8());
    link.link = obj.value(QStringLiteral("link")).toString();
    link.verb = obj.value(QStringLiteral("type")).toString().toUtf8();
    link.primary = obj.value(QStringLiteral("primary")).toBool(false);
    return link;
}

Activity Activity::fromActivityJson(const QJsonObject &json, const AccountPtr &account)
{
    const QString user = json.value(QStringLiteral("user")).toString();

    Activity activity;
    activity.type = ActivityType;
    activity.objectType = json.value(QStringLiteral("object_type")).toString();
    activity.objectId = json.value(QStringLiteral("object_id")).toInteger(0);
    activity.objectName = json.value(QStringLiteral("object_name")).toString();
    activity.id = json.value(QStringLiteral("activity_id")).toInteger(0);
    activity.eventType = json.value(QStringLiteral("type")).toString();
    activity.accountName = account ? account->displayName() : QString();
    activity.subject = json.value(QStringLiteral("subject")).toString();
    activity.message = json.value(QStringLiteral("message")).toString();
    activity.filePath = activity.objectName;
    activity.link = absoluteLink(json.value(QStringLiteral("link")).toString(), account);
    activity.dateTime = QDateTime::fromString(json.value(QStringLiteral("datetime")).toString(), Qt::ISODate);
    activity.icon = json.value(QStringLiteral("icon")).toString();
    activity.isCurrentUserFileActivity =
        activity.objectType == QLatin1String("files") && account && user == account->davUser();

    parseRichSubject(json, account, activity);
    parsePreviews(json, account, activity);
    chooseIcon(activity);

    for (const QJsonValue &action : json.value(QStringLiteral("actions")).toArray())
        activity.links.append(ActivityLink::createFomJsonObject(action.toObject()));
    // Server text is cut where it enters: every copy kept from here on (a page, a row, a
    // notification shown) holds no more than a row shows.
    RowText::cutServerTexts(activity);
    return activity;
}

QString Activity::relativeServerFileTypeIconPath(const QMimeType &mimeType)
{
    const QString name = mimeType.name();
    QString file = QStringLiteral("file.svg");
    if (!mimeType.isValid()) {
        file = QStringLiteral("file.svg");
    } else if (name == QLatin1String("httpd/unix-directory")) {
        file = QStringLiteral("folder.svg");
    } else if (mimeType.inherits(QStringLiteral("text/plain"))) {
        file = QStringLiteral("text.svg");
    } else if (name.startsWith(QLatin1String("image"))) {
        file = QStringLiteral("image.svg");
    } else if (name.startsWith(QLatin1String("audio"))) {
        file = QStringLiteral("audio.svg");
    } else if (name.startsWith(QLatin1String("video"))) {
        file = QStringLiteral("video.svg");
    } else if (inheritsAny(mimeType,
                   {"application/vnd.oasis.opendocument.text", "application/msword",
                       "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                       "application/vnd.openxmlformats-officedocument.wordprocessingml.template",
                       "application/vnd.ms-word.document.macroEnabled.12",
                       "application/vnd.ms-word.template.macroEnabled.12", "application/vnd.apple.pages"})) {
        file = QStringLiteral("x-office-document.svg");
    } else if (mimeType.inherits(QStringLiteral("application/vnd.oasis.opendocument.graphics"))) {
        file = QStringLiteral("x-office-drawing.svg");
    } else if (inheritsAny(mimeType,
                   {"application/vnd.oasis.opendocument.presentation", "application/vnd.ms-powerpoint",
                       "application/vnd.openxmlformats-officedocument.presentationml.presentation",
                       "application/vnd.openxmlformats-officedocument.presentationml.template",
                       "application/vnd.openxmlformats-officedocument.presentationml.slideshow",
                       "application/vnd.ms-powerpoint.addin.macroEnabled.12",
                       "application/vnd.ms-powerpoint.presentation.macroEnabled.12",
                       "application/vnd.ms-powerpoint.template.macroEnabled.12",
                       "application/vnd.ms-powerpoint.slideshow.macroEnabled.12",
                       "application/vnd.apple.keynote"})) {
        file = QStringLiteral("x-office-presentation.svg");
    } else if (inheritsAny(mimeType,
                   {"application/vnd.oasis.opendocument.spreadsheet", "application/vnd.ms-excel",
                       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                       "application/vnd.openxmlformats-officedocument.spreadsheetml.template",
                       "application/vnd.ms-excel.sheet.macroEnabled.12",
                       "application/vnd.ms-excel.template.macroEnabled.12",
                       "application/vnd.ms-excel.addin.macroEnabled.12",
                       "application/vnd.ms-excel.sheet.binary.macroEnabled.12",
                       "application/vnd.apple.numbers"})) {
        // Spreadsheets share the text documents' icon.
        file = QStringLiteral("x-office-document.svg");
    } else if (mimeType.inherits(QStringLiteral("application/pdf"))) {
        file = QStringLiteral("application-pdf.svg");
    }
    return fileTypeIconsPath + file;
}

bool operator==(const Activity &rhs, const Activity &lhs)
{
    return rhs.type == lhs.type && rhs.id == lhs.id && rhs.accountName == lhs.accountName;
}

bool operator!=(const Activity &rhs, const Activity &lhs)
{
    return !(rhs == lhs);
}

bool operator<(const Activity &rhs, const Activity &lhs)
{
    return rhs.dateTime > lhs.dateTime;
}

bool operator>(const Activity &rhs, const Activity &lhs)
{
    return rhs.dateTime < lhs.dateTime;
}

} // namespace HVC
