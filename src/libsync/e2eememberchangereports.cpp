// The journal's record of member changes no caller heard of, and what the next run tells of them.
#include "e2eememberchangereports.h"

#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace HVC {

// Keeps a journal record for each member change that was stored but whose outcome its caller may
// not have learned. noteStored writes it as JSON under the folder and user, and noteHeard removes
// it once the caller knows. What is left is for a later run: pendingPaths names the folders whose
// documents must be read, and settle compares each of a folder's records with the members found
// there, words the result and deletes the record.
Q_LOGGING_CATEGORY(lcMemberChangeReports, "brevora.sync.clientsideencryption.memberchanges", QtInfoMsg)

namespace {
    // These keys and operation values are stored in the journal and read back by a later run, so
    // changing one would make records already written unreadable to pendingPaths and settle.
    const QString operationKey = QStringLiteral("operation");
    const QString nameKey = QStringLiteral("name");
    const QString pathKey = QStringLiteral("path");
    const QString addition = QStringLiteral("add");
    const QString removal = QStringLiteral("remove");

    QString text(const char *source)
    {
        return QCoreApplication::translate("E2eeMemberChangeReports", source);
    }
}

void E2eeMemberChangeReports::noteStored(SyncJournalDb *journal, const QByteArray &folderId,
    Operation operation, const QString &userId, const QString &displayName, const QString &path)
{
    if (!journal || folderId.isEmpty() || userId.isEmpty())
        return;
    const QJsonObject record{
        {operationKey, operation == Operation::Add ? addition : removal},
        {nameKey, displayName.isEmpty() ? userId : displayName},
        {pathKey, path},
    };
    journal->setE2EeMemberChange(folderId, userId, QJsonDocument(record).toJson(QJsonDocument::Compact));
}

void E2eeMemberChangeReports::noteHeard(
    SyncJournalDb *journal, const QByteArray &folderId, const QString &userId)
{
    if (journal && !folderId.isEmpty() && !userId.isEmpty())
        journal->deleteE2EeMemberChange(folderId, userId);
}

QStringList E2eeMemberChangeReports::pendingPaths(SyncJournalDb *journal)
{
    QStringList paths;
    if (!journal)
        return paths;
    // A record without a path, or whose JSON does not parse, adds nothing here and stays in the
    // journal; two changes in one folder give its path once.
    for (const auto &[folder, user, text] : journal->e2EeMemberChanges()) {
        const QString path = QJsonDocument::fromJson(text).object().value(pathKey).toString();
        if (!path.isEmpty() && !paths.contains(path))
            paths << path;
    }
    return paths;
}

QStringList E2eeMemberChangeReports::settle(
    SyncJournalDb *journal, const QByteArray &folderId, const QStringList &members)
{
    QStringList reports;
    if (!journal)
        return reports;
    // Records carry the folder in the form e2EeFolderKey makes, so the id is converted before the
    // comparison.
    const QByteArray key = SyncJournalDb::e2EeFolderKey(folderId);
    for (const auto &[folder, user, record] : journal->e2EeMemberChanges()) {
        if (folder != key)
            continue;
        const QJsonObject change = QJsonDocument::fromJson(record).object();
        // Name and path later go into the text through one arg() call, which fills both in a
        // single pass, so a display name containing "%2" is left as it is.
        const QString name = change.value(nameKey).toString(user);
        const QString path = change.value(pathKey).toString();
        const bool added = change.value(operationKey).toString() == addition;
        const bool member = members.contains(user);
        qCInfo(lcMemberChangeReports)
            << "the member change of" << user << "in" << path << "(" << folder
            << ") was not heard; the document now" << (member ? "lists" : "omits") << "the user";
        // What stands is what the document holds: the change, or, rolled back, the state before it.
        if (added && member)
            reports << text("%1 was added to the encrypted folder %2, but the step that asked for it ended "
                            "before it heard. A share with %1 that was to follow it may be missing.")
                           .arg(name, path);
        else if (added)
            reports << text("%1 was not added to the encrypted folder %2: the change was cut short and "
                            "undone.")
                           .arg(name, path);
        else if (!member)
            reports << text("%1 was removed from the encrypted folder %2, but the step that asked for it "
                            "ended before it heard. A share with %1 that was to go with it may still be "
                            "there.")
                           .arg(name, path);
        else
            reports << text("%1 is still a member of the encrypted folder %2: the removal was cut short and "
                            "undone.")
                           .arg(name, path);
        // Deleted as soon as it is worded: the returned list is then the only copy, and a caller
        // that drops it loses the message.
        journal->deleteE2EeMemberChange(folder, user);
    }
    return reports;
}

} // namespace HVC
