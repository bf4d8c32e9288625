// The sharing OCS endpoints of the test server.
#include "ocssharinghandler.h"

#include "davnamespaces.h"
#include "ocsrequestbody.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QMutexLocker>
#include <QRandomGenerator>

namespace HVC::TestServer {

namespace {
    // Serves share listing, creation, change and deletion plus the recipient search, all from
    // memory. accepts() filters endpoint and method; answer() then takes the mutex once and hands
    // the call to one private method, which fills the reply either with data or through fail().
    // Records enter the list by addShare(), for a test preparing state, or by createShare(), for a
    // client request, and both draw ids from the same counter. shareJson() turns a record into its
    // wire form for listing, creating and updating alike. The private methods rely on the lock
    // answer() holds, so they must not call the public methods, which lock the same non-recursive
    // mutex.
    const QByteArray base = "apps/files_sharing/api/v1/";
    // Built from base during static initialisation; this works because objects in one source file
    // are initialised in the order of their declaration, so base has to stay above.
    const QByteArray sharesEndpoint = base + "shares";
    const QByteArray shareesEndpoint = base + "sharees";
    constexpr int typeUser = 0;
    constexpr int typeLink = 3;
    constexpr int typeEmail = 4;
    // The share types createShare() accepts; another number is answered with 400. These are the
    // types groupOf() knows plus typeLink, which has no recipient and so no sharee group.
    const QList<int> creatableTypes{0, 1, 3, 4, 6, 7, 10};

    // Only fills the reply, so a caller has to return right after it or later code would overwrite
    // the error. The data becomes an empty array.
    void fail(OcsReply &reply, int status, const QString &message)
    {
        reply.status = status;
        reply.message = message;
        reply.data = QJsonArray();
    }

    // Keeps the key in the JSON with an explicit null where the text is empty, instead of an empty
    // string.
    QJsonValue textOrNull(const QString &text)
    {
        return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
    }

    // The result depends on the password alone: equal passwords give equal text, so a test can
    // compare two answers. It is made anew for each answer, while the record keeps the password as
    // it was given.
    QString passwordHash(const QString &password)
    {
        return QStringLiteral("$2y$10$")
            + QString::fromLatin1(
                QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256).toHex());
    }

    QString newToken()
    {
        // Leaves out l, o, I, O, 0 and 1, which are easily mistaken for one another.
        static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
        QString token;
        // sizeof counts the terminating zero of the literal, hence the - 1; bounded() excludes its
        // upper limit, so the index stays on the letters and digits.
        for (int i = 0; i < 15; ++i)
            token += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof(alphabet) - 1))]);
        return token;
    }

    QString fileName(const QString &path)
    {
        // For "/A/b.txt" the last slash is at 2, so mid(3) gives "b.txt". Without a slash
        // lastIndexOf() gives -1 and mid(0) keeps the whole text.
        return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    }

    // A node of the user's tree for an OCS path ("/A/b.txt"; "/" or "" is the root).
    ServerNode *nodeOf(FileServer &server, const QString &user, const QString &path)
    {
        // The lookup takes a path relative to the root, so slashes go from both ends: "/A/"
        // becomes "A", and "/" becomes empty, which selects the root. Callers treat a null result
        // as a path that doesn't exist.
        auto relative = path.toUtf8();
        while (relative.startsWith('/'))
            relative.remove(0, 1);
        while (relative.endsWith('/'))
            relative.chop(1);
        auto &tree = server.tree(user);
        return relative.isEmpty() ? tree.root() : tree.find(relative);
    }

    // The key of a share type in the sharee answer. Null means the type has no group, and
    // searchSharees() then leaves the entry out. A type added here also needs its key in the list
    // searchSharees() fills in beforehand.
    const char *groupOf(int shareType)
    {
        switch (shareType) {
        case 0:
            return "users";
        case 1:
            return "groups";
        case 4:
            return "emails";
        case 6:
            return "remotes";
        case 7:
            return "circles";
        case 10:
            return "rooms";
        default:
            return nullptr;
        }
    }

    QJsonObject shareeJson(const OcsSharingHandler::ShareeEntry &entry)
    {
        QJsonObject value{
            {QStringLiteral("shareType"), entry.shareType}, {QStringLiteral("shareWith"), entry.shareWith}};
        // The key is absent, not empty, when an entry has no additional info.
        if (!entry.additionalInfo.isEmpty())
            value.insert(QStringLiteral("shareWithAdditionalInfo"), entry.additionalInfo);
        return QJsonObject{{QStringLiteral("label"), entry.label}, {QStringLiteral("value"), value}};
    }
} // namespace

// A fixed answer that doesn't follow the handler's settings: after setLinkPasswordEnforced(true)
// it still says "enforced": false for links, so a test that needs both to agree has to adapt the
// object itself.
QJsonObject OcsSharingHandler::capabilities()
{
    return QJsonObject{{QStringLiteral("files_sharing"),
        QJsonObject{{QStringLiteral("api_enabled"), true}, {QStringLiteral("resharing"), true},
            {QStringLiteral("default_permissions"), 31},
            {QStringLiteral("public"),
                QJsonObject{{QStringLiteral("enabled"), true},
                    {QStringLiteral("password"), QJsonObject{{QStringLiteral("enforced"), false}}},
                    {QStringLiteral("expire_date"), QJsonObject{{QStringLiteral("enabled"), false}}}}},
            {QStringLiteral("sharebymail"),
                QJsonObject{{QStringLiteral("enabled"), true},
                    {QStringLiteral("password"), QJsonObject{{QStringLiteral("enforced"), false}}}}}}}};
}

void OcsSharingHandler::setSharePermissions(ServerTree &tree, ServerNode *node, int permissions)
{
    // Writes a property of the node only; the list of shares is neither read nor changed, so the
    // value need not agree with the permissions of a share on the same path.
    tree.setTextProperty(node, ocsNamespaceC, "share-permissions", QString::number(permissions));
}

// Takes the record by value so it can fill the gaps before storing it. Neither the path, the type
// nor the permissions are checked, so a test can store shares createShare() would refuse. An id
// set by the caller is overwritten.
int OcsSharingHandler::addShare(ShareRecord share)
{
    QMutexLocker lock(&_mutex);
    // The counter only goes up, so the id of a deleted share is not given out again.
    share.id = _nextId++;
    if (share.fileOwner.isEmpty())
        share.fileOwner = share.owner;
    // A share of "/A/b.txt" lands as "/b.txt", at the top of the recipient's tree. listShares()
    // compares this value with the path of a "shared_with_me" request.
    if (share.fileTarget.isEmpty())
        share.fileTarget = QLatin1Char('/') + fileName(share.path);
    if (share.shareType != typeLink && share.shareWithDisplayName.isEmpty())
        share.shareWithDisplayName = share.shareWith;
    // A test may set its own token to get a predictable link; one is drawn only when it is empty.
    // Other types keep the token they came with, even an empty one.
    if (share.shareType == typeLink && share.token.isEmpty())
        share.token = newToken();
    _shares.append(share);
    return share.id;
}

// Returns a copy taken under the lock, so later requests don't change what the caller holds.
QList<OcsSharingHandler::ShareRecord> OcsSharingHandler::shares() const
{
    QMutexLocker lock(&_mutex);
    return _shares;
}

// Looks through the shares of all users, unlike ownShare(), and returns a copy; nothing when the
// id is unknown or the share was deleted.
std::optional<OcsSharingHandler::ShareRecord> OcsSharingHandler::share(int id) const
{
    QMutexLocker lock(&_mutex);
    for (const auto &share : _shares) {
        if (share.id == id)
            return share;
    }
    return std::nullopt;
}

// Applies to later requests only: createShare() checks it for new links and updateShare() when a
// link's password is emptied. Links already stored without a password stay.
void OcsSharingHandler::setLinkPasswordEnforced(bool enforced)
{
    QMutexLocker lock(&_mutex);
    _linkPasswordEnforced = enforced;
}

// Changes the output of shareJson() alone. Records keep their int id, and the id in "shares/<id>"
// is read the same way in both modes.
void OcsSharingHandler::setIdsAsStrings(bool asStrings)
{
    QMutexLocker lock(&_mutex);
    _idsAsStrings = asStrings;
}

void OcsSharingHandler::setOmitUrl(bool omit)
{
    QMutexLocker lock(&_mutex);
    _omitUrl = omit;
}

// Replaces the whole directory. It feeds the sharee search and gives createShare() the display
// name of a recipient; shares already stored keep the name they have.
void OcsSharingHandler::setShareeDirectory(const QList<ShareeEntry> &entries)
{
    QMutexLocker lock(&_mutex);
    _directory = entries;
}

// While a value is set, searchSharees() returns it without looking at the request; std::nullopt
// brings the directory search back.
void OcsSharingHandler::setShareeData(const std::optional<QJsonObject> &data)
{
    QMutexLocker lock(&_mutex);
    _shareeData = data;
}

bool OcsSharingHandler::accepts(const QByteArray &endpoint, const QByteArray &method) const
{
    if (endpoint == shareesEndpoint)
        return method == "GET";
    if (endpoint == sharesEndpoint)
        return method == "GET" || method == "POST";
    // The slash is part of the prefix, so a longer name that merely starts with "shares" doesn't
    // match. The id itself is not checked here: "shares/abc" is accepted and gets its 404 from
    // answer().
    if (endpoint.startsWith(QByteArray(sharesEndpoint + '/')))
        return method == "PUT" || method == "DELETE";
    return false;
}

void OcsSharingHandler::answer(const OcsCall &call, OcsReply &reply, FileServer &server)
{
    // Held until the reply is complete, so a request sees and changes the list as one step and no
    // setter can slip in between a check and its use.
    QMutexLocker lock(&_mutex);
    if (call.endpoint == shareesEndpoint) {
        searchSharees(call, reply);
        return;
    }
    if (call.endpoint == sharesEndpoint) {
        if (call.request.method == "GET")
            listShares(call, reply, server);
        else
            createShare(call, reply, server);
        return;
    }
    bool ok = false;
    // Skips the endpoint and its slash: 32 + 1 characters, so ".../shares/12" leaves "12". toInt()
    // takes the whole rest or fails, so "12/x" is refused like "abc".
    const int id = call.endpoint.mid(sharesEndpoint.size() + 1).toInt(&ok);
    if (!ok) {
        fail(reply, 404, QStringLiteral("Wrong share ID, share doesn't exist"));
        return;
    }
    if (call.request.method == "PUT")
        updateShare(id, call, reply, server);
    else
        deleteShare(id, call, reply);
}

// Returns a pointer into _shares, valid only while the lock is held and the list isn't appended to
// or shortened. Another user's share gives null just like an unknown id, so the caller's 404
// doesn't tell the two apart.
OcsSharingHandler::ShareRecord *OcsSharingHandler::ownShare(int id, const QString &user)
{
    for (auto &share : _shares) {
        if (share.id == id && share.owner == user)
            return &share;
    }
    return nullptr;
}

void OcsSharingHandler::listShares(const OcsCall &call, OcsReply &reply, FileServer &server)
{
    // Relies on call.auth being set, as do the other methods that work on a user's shares.
    const auto &user = call.auth->user;
    const auto path = call.request.queryItem(QStringLiteral("path"));
    QJsonArray list;
    // Only the exact text "true" selects this branch. Here the path is matched against the target
    // in the recipient's tree, and no match gives an empty list, not an error. Group shares don't
    // appear, as only typeUser is looked at.
    if (call.request.queryItem(QStringLiteral("shared_with_me")) == QLatin1String("true")) {
        // An empty path lists every share made with the user, by its place in the user's tree.
        for (const auto &share : std::as_const(_shares)) {
            if (share.shareType == typeUser && share.shareWith == user
                && (path.isEmpty() || share.fileTarget == path))
                list.append(shareJson(share, server));
        }
        reply.data = list;
        return;
    }
    // Tells a path that isn't in the tree from one that merely has no shares; both are 404, with
    // different messages.
    if (!path.isEmpty() && !nodeOf(server, user, path)) {
        fail(reply, 404, QStringLiteral("Wrong path, file/folder doesn't exist"));
        return;
    }
    // The path is compared as text with the one stored in the share, so shares of files inside a
    // folder are not listed for the folder.
    for (const auto &share : std::as_const(_shares)) {
        if (share.owner == user && (path.isEmpty() || share.path == path))
            list.append(shareJson(share, server));
    }
    // Having no shares is an error only when a path was asked for; without a path the user gets an
    // empty list.
    if (list.isEmpty() && !path.isEmpty()) {
        fail(reply, 404, QStringLiteral("There are no shares for this path"));
        return;
    }
    reply.data = list;
}

void OcsSharingHandler::createShare(const OcsCall &call, OcsReply &reply, FileServer &server)
{
    const auto fields = formBody(call.request);
    if (!fields) {
        fail(reply, 400, QStringLiteral("Expected a form body"));
        return;
    }
    // Returns the first field of that name, or nothing when it is absent, so a caller can tell a
    // missing field from an empty one. It reads *fields, so it may be used only after the check
    // above.
    auto field = [&fields](const char *name) {
        for (const auto &f : *fields) {
            if (f.first == QLatin1String(name))
                return std::optional<QString>(f.second);
        }
        return std::optional<QString>();
    };

    const auto &user = call.auth->user;
    ShareRecord share;
    share.owner = user;
    // An account the server doesn't know falls back to its id as display name.
    share.ownerDisplayName = server.user(user) ? server.user(user)->displayName : user;
    share.path = field("path").value_or(QString());
    // nodeOf() reads an empty path as the root, so a missing "path" is caught here first; sharing
    // the root takes an explicit "/".
    const auto *node = share.path.isEmpty() ? nullptr : nodeOf(server, user, share.path);
    if (!node) {
        fail(reply, 404, QStringLiteral("Wrong path, file/folder doesn't exist"));
        return;
    }
    share.isFolder = node->isDirectory;
    bool ok = false;
    // Without "shareType" the empty text fails to convert, giving 400. Without the ok check the
    // failed conversion would leave 0, which is a user share.
    share.shareType = field("shareType").value_or(QString()).toInt(&ok);
    if (!ok || !creatableTypes.contains(share.shareType)) {
        fail(reply, 400, QStringLiteral("Unknown share type"));
        return;
    }
    share.password = field("password").value_or(QString());
    share.name = field("name").value_or(QString());
    if (share.shareType == typeLink) {
        // Checked for links only; a share of another type goes through without a password.
        if (_linkPasswordEnforced && share.password.isEmpty()) {
            fail(reply, 403, QStringLiteral("Passwords are enforced for link and mail shares"));
            return;
        }
    } else {
        share.shareWith = field("shareWith").value_or(QString());
        // Sharing with oneself is refused for user shares only; a group that bears the user's name
        // is a valid recipient.
        if (share.shareWith.isEmpty() || (share.shareType == typeUser && share.shareWith == user)) {
            fail(reply, 400, QStringLiteral("Please specify a valid recipient"));
            return;
        }
        // The recipient's id stands in when the directory has no entry. Type and id must both
        // match, since a user and a group may have the same id. With several matches the last
        // label wins.
        share.shareWithDisplayName = share.shareWith;
        for (const auto &entry : std::as_const(_directory)) {
            if (entry.shareType == share.shareType && entry.shareWith == share.shareWith)
                share.shareWithDisplayName = entry.label;
        }
    }
    // The permissions are optional, but a value that is given must be a whole number from 1 to 31:
    // "0", "32" and "" are refused, not replaced by the default.
    if (const auto permissions = field("permissions")) {
        share.permissions = permissions->toInt(&ok);
        if (!ok || share.permissions < 1 || share.permissions > 31) {
            fail(reply, 400, QStringLiteral("Invalid permissions"));
            return;
        }
    } else {
        // The link type is tested first, so a link to a folder also starts with 1; for other types
        // a folder gets 31 and a file 19.
        share.permissions = share.shareType == typeLink ? 1 : node->isDirectory ? 31 : 19;
    }

    // Taken only after the last check, so a refused request uses up no id and ids in a test stay
    // predictable.
    share.id = _nextId++;
    share.fileOwner = user;
    share.fileTarget = QLatin1Char('/') + fileName(share.path);
    // Email shares get a token too, unlike in addShare(); shareJson() shows it under "token" but
    // adds no "url" for them.
    if (share.shareType == typeLink || share.shareType == typeEmail)
        share.token = newToken();
    _shares.append(share);
    reply.data = shareJson(share, server);
}

void OcsSharingHandler::updateShare(int id, const OcsCall &call, OcsReply &reply, FileServer &server)
{
    // Looked up before the body is read, so an unknown or foreign id gives 404 even when the body
    // is wrong as well.
    auto *share = ownShare(id, call.auth->user);
    if (!share) {
        fail(reply, 404, QStringLiteral("Wrong share ID, share doesn't exist"));
        return;
    }
    const auto fields = formBody(call.request);
    if (!fields || fields->isEmpty()) {
        fail(reply, 400, QStringLiteral("Wrong or no update parameter given"));
        return;
    }
    // Checked whole before anything changes, so a refused change leaves the share as it was.
    ShareRecord changed = *share;
    // Fields are applied in the order of the body, so a later one wins:
    // "publicUpload=true&permissions=1" sets 15 and then 1. One unknown name refuses the whole
    // request, including the valid fields before it.
    for (const auto &[name, value] : *fields) {
        if (name == QLatin1String("expireDate")) {
            // An empty value removes the expiry date: the null QDate is invalid, and shareJson()
            // writes that as null.
            if (value.isEmpty()) {
                changed.expiration = QDate();
                continue;
            }
            // fromString() also rejects days the calendar lacks, such as 2030-02-30.
            const auto date = QDate::fromString(value, QStringLiteral("yyyy-MM-dd"));
            if (!date.isValid()) {
                fail(reply, 400, QStringLiteral("Invalid date. Format must be YYYY-MM-DD"));
                return;
            }
            // Today is still accepted; only earlier days are refused.
            if (date < QDate::currentDate()) {
                fail(reply, 400, QStringLiteral("Expiration date is in the past"));
                return;
            }
            changed.expiration = date;
        } else if (name == QLatin1String("password")) {
            // Stops a client from removing the password of a link while passwords are enforced.
            // Without the setting an empty value clears it.
            if (value.isEmpty() && _linkPasswordEnforced && changed.shareType == typeLink) {
                fail(reply, 403, QStringLiteral("Passwords are enforced for link and mail shares"));
                return;
            }
            changed.password = value;
        } else if (name == QLatin1String("note")) {
            changed.note = value;
        } else if (name == QLatin1String("name")) {
            changed.name = value;
        } else if (name == QLatin1String("label")) {
            changed.label = value;
        } else if (name == QLatin1String("hideDownload")) {
            // Anything but the exact text "true" switches it off; "1" counts as false.
            changed.hideDownload = value == QLatin1String("true");
        } else if (name == QLatin1String("publicUpload")) {
            // Depends on the type and on isFolder as stored when the share was made; the node is
            // not looked up again.
            if (changed.shareType != typeLink || !changed.isFolder) {
                fail(
                    reply, 400, QStringLiteral("Public upload is only possible for publicly shared folders"));
                return;
            }
            // Replaces the permissions as a whole, so switching the upload off gives 1 and not the
            // value from before.
            changed.permissions = value == QLatin1String("true") ? 15 : 1;
        } else if (name == QLatin1String("permissions")) {
            bool ok = false;
            changed.permissions = value.toInt(&ok);
            if (!ok || changed.permissions < 1 || changed.permissions > 31) {
                fail(reply, 400, QStringLiteral("Invalid permissions"));
                return;
            }
        } else {
            fail(reply, 400, QStringLiteral("Wrong or no update parameter given"));
            return;
        }
    }
    *share = changed;
    // The pointer from ownShare() still holds here, as nothing has added or removed a share since.
    // The answer shows the share after the change.
    reply.data = shareJson(*share, server);
}

void OcsSharingHandler::deleteShare(int id, const OcsCall &call, OcsReply &reply)
{
    // Goes by index because removeAt() needs one; returning right after it means the shifted
    // positions don't matter. A share of another owner falls through to the same 404 as an unknown
    // id.
    for (qsizetype i = 0; i < _shares.size(); ++i) {
        if (_shares.at(i).id == id && _shares.at(i).owner == call.auth->user) {
            _shares.removeAt(i);
            reply.data = QJsonArray();
            return;
        }
    }
    fail(reply, 404, QStringLiteral("Wrong share ID, share doesn't exist"));
}

// Reads _idsAsStrings and _omitUrl, so the caller must hold the lock. The keys that depend on the
// kind of share, such as "share_with" and "token", are added after the common ones.
QJsonObject OcsSharingHandler::shareJson(const ShareRecord &share, FileServer &server) const
{
    const auto fileOwner = share.fileOwner.isEmpty() ? share.owner : share.fileOwner;
    QJsonObject json{
        {QStringLiteral("id"), _idsAsStrings ? QJsonValue(QString::number(share.id)) : QJsonValue(share.id)},
        {QStringLiteral("share_type"), share.shareType},
        {QStringLiteral("uid_owner"), share.owner},
        {QStringLiteral("displayname_owner"),
            share.ownerDisplayName.isEmpty() ? share.owner : share.ownerDisplayName},
        {QStringLiteral("uid_file_owner"), fileOwner},
        {QStringLiteral("displayname_file_owner"), fileOwner},
        {QStringLiteral("permissions"), share.permissions},
        {QStringLiteral("path"), share.path},
        {QStringLiteral("item_type"), share.isFolder ? QStringLiteral("folder") : QStringLiteral("file")},
        {QStringLiteral("file_target"), share.fileTarget},
        {QStringLiteral("stime"), 1700000000},
        {QStringLiteral("note"), share.note},
        {QStringLiteral("label"), share.label},
        {QStringLiteral("hide_download"), share.hideDownload ? 1 : 0},
        {QStringLiteral("expiration"),
            share.expiration.isValid()
                ? QJsonValue(share.expiration.toString(QStringLiteral("yyyy-MM-dd 00:00:00")))
                : QJsonValue(QJsonValue::Null)},
    };
    // For a link "password" stays null, since the hash goes into "share_with"; for the other types
    // "share_with" is the recipient and the hash goes into "password".
    if (share.shareType == typeLink) {
        // A link's "share_with" holds the hash of its password, if any.
        json.insert(QStringLiteral("share_with"),
            share.password.isEmpty() ? QJsonValue(QJsonValue::Null)
                                     : QJsonValue(passwordHash(share.password)));
        json.insert(QStringLiteral("share_with_displayname"), QJsonValue::Null);
        json.insert(QStringLiteral("password"), QJsonValue::Null);
        json.insert(QStringLiteral("name"), share.name);
        json.insert(QStringLiteral("token"), share.token);
        // The server's address, its base path, "/index.php/s/" and the token, joined as text. With
        // _omitUrl the key is left out altogether, so a client has to build the address from the
        // token.
        if (!_omitUrl)
            json.insert(QStringLiteral("url"),
                QString(server.url().toString() + QString::fromUtf8(server.basePath())
                    + QStringLiteral("/index.php/s/") + share.token));
    } else {
        json.insert(QStringLiteral("share_with"), share.shareWith);
        json.insert(QStringLiteral("share_with_displayname"), share.shareWithDisplayName);
        json.insert(QStringLiteral("password"),
            share.password.isEmpty() ? QJsonValue(QJsonValue::Null)
                                     : QJsonValue(passwordHash(share.password)));
        json.insert(QStringLiteral("token"), textOrNull(share.token));
    }
    return json;
}

void OcsSharingHandler::searchSharees(const OcsCall &call, OcsReply &reply) const
{
    // Comes before the parameter checks, so even a request without "page" gets the prepared data.
    if (_shareeData) {
        reply.data = *_shareeData;
        return;
    }
    const auto search = call.request.queryItem(QStringLiteral("search"));
    const bool lookup = call.request.queryItem(QStringLiteral("lookup")) == QLatin1String("true");
    bool ok = false;
    const int page = call.request.queryItem(QStringLiteral("page")).toInt(&ok);
    // perPage is parsed only if page was a number, otherwise its conversion would overwrite ok and
    // hide the first failure. Both are required: a missing one is empty text, which fails and
    // gives 400.
    const int perPage = ok ? call.request.queryItem(QStringLiteral("perPage")).toInt(&ok) : 0;
    if (!ok || page < 1 || perPage < 1) {
        fail(reply, 400, QStringLiteral("Invalid page or perPage"));
        return;
    }

    QJsonObject groups;
    QJsonObject exact;
    // Creates each group in both objects beforehand, so a group without matches is sent as an
    // empty array. "lookup" is added to the outer object only, as lookup entries never go under
    // "exact".
    for (const char *key : {"users", "groups", "emails", "remotes", "circles", "rooms"}) {
        groups.insert(QLatin1String(key), QJsonArray());
        exact.insert(QLatin1String(key), QJsonArray());
    }
    groups.insert(QStringLiteral("lookup"), QJsonArray());
    QMap<QString, int> seen;
    for (const auto &entry : _directory) {
        // Exact means that the label or the id equals the search text, ignoring case; part of
        // either is enough for an ordinary match. An empty search matches every entry, because any
        // text contains the empty one.
        const bool isExact = entry.label.compare(search, Qt::CaseInsensitive) == 0
            || entry.shareWith.compare(search, Qt::CaseInsensitive) == 0;
        const bool matches = isExact || entry.label.contains(search, Qt::CaseInsensitive)
            || entry.shareWith.contains(search, Qt::CaseInsensitive);
        if (!matches)
            continue;
        QString key;
        // Tested before the share type, so a lookup entry is listed under "lookup" whatever its
        // type. Skipped entries leave before the counter below and don't shift the pages.
        if (entry.lookupOnly) {
            if (!lookup)
                continue;
            key = QStringLiteral("lookup");
        } else if (const char *group = groupOf(entry.shareType)) {
            key = QLatin1String(group);
        } else {
            continue;
        }
        // Each group is paged on its own.
        const int index = seen[key]++;
        // With perPage 2, page 2 keeps the indexes 2 and 3. Exact and partial matches of a group
        // share one counter, so together they fill at most perPage places.
        if (index < (page - 1) * perPage || index >= page * perPage)
            continue;
        auto &target = isExact && key != QLatin1String("lookup") ? exact : groups;
        // toArray() gives a copy, so the extended list has to be inserted again to take effect.
        auto list = target.value(key).toArray();
        list.append(shareeJson(entry));
        target.insert(key, list);
    }
    groups.insert(QStringLiteral("exact"), exact);
    // Sent as true even when the request didn't ask for a lookup.
    groups.insert(QStringLiteral("lookupEnabled"), true);
    reply.data = groups;
}

} // namespace HVC::TestServer
