// The debug archive: one ZIP of the configuration, the logs, each folder's journal, the command
// line and the build information, for whoever diagnoses a problem. It is made to be sent away:
// the configuration and the logs go in with every secret masked.
#include "generalsettings.h"

#include "addressuserinfo.h"
#include "application.h"
#include "configfile.h"
#include "filesystem.h"
#include "folder.h"
#include "folderman.h"
#include "logger.h"
#include "plaintextmessagebox.h"
#include "theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <zip.h>
#include <zlib.h>

#include <memory>

namespace HVC {

namespace {

    struct ArchiveEntry
    {
        QString localPath;
        QString name;
        // Text (the configuration, a log) that goes in with its secrets masked.
        bool masked = false;
    };

    // Regular files written from memory: rw-r--r--.
    constexpr zip_uint32_t textFileMode = 0100644;
    constexpr unsigned readChunkBytes = 1024 * 1024;
    // A longer run without a line break is masked as one line.
    constexpr qsizetype longestLineBytes = 16 * 1024 * 1024;

    QList<ArchiveEntry> gatherEntries()
    {
        QList<ArchiveEntry> entries;
        const auto configFile = ConfigFile().configFile();
        entries.append({configFile, QFileInfo(configFile).fileName(), true});

        const auto *logger = Logger::instance();
        const auto logDir = logger->logDir();
        if (!logDir.isEmpty()) {
            const QDir dir(logDir);
            const auto files = dir.entryInfoList(QDir::Files, QDir::NoSort);
            for (const auto &info : files)
                entries.append({info.absoluteFilePath(), QStringLiteral("logs/") + info.fileName(), true});
        } else if (!logger->logFile().isEmpty()) {
            entries.append({logger->logFile(), QFileInfo(logger->logFile()).fileName(), true});
        }

        if (auto *folderMan = FolderMan::instance()) {
            for (auto *folder : folderMan->map()) {
                const auto journal = folder->journalDb().databaseFilePath();
                if (journal.isEmpty())
                    continue;
                const auto name = QFileInfo(journal).fileName();
                entries.append({journal, name});
                for (const auto &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
                    if (QFileInfo::exists(journal + suffix))
                        entries.append({journal + suffix, name + suffix});
                }
            }
        }
        return entries;
    }

    // Writes the lines, each with its secrets masked; a line without any keeps its bytes.
    bool writeMaskedLines(gzFile target, QByteArrayView lines)
    {
        qsizetype start = 0;
        while (start < lines.size()) {
            qsizetype end = lines.indexOf('\n', start);
            end = end < 0 ? lines.size() : end + 1;
            const auto line = lines.sliced(start, end - start);
            const QString text = QString::fromUtf8(line);
            const QString masked = maskedSecrets(text);
            const QByteArray bytes = masked == text ? line.toByteArray() : masked.toUtf8();
            if (gzwrite(target, bytes.constData(), unsigned(bytes.size())) != int(bytes.size()))
                return false;
            start = end;
        }
        return true;
    }

    // A copy of a text file with its secrets masked, line by line. Older logs are gzipped
    // (".gz"): their copy is too. Reading passes plain files through as they are.
    bool writeMaskedCopy(const QString &source, const QString &target)
    {
        gzFile in = gzopen(QFile::encodeName(source).constData(), "rb");
        if (!in)
            return false;
        const bool compressed = source.endsWith(QLatin1String(".gz"));
        gzFile out = gzopen(QFile::encodeName(target).constData(), compressed ? "wb" : "wbT");
        if (!out) {
            gzclose(in);
            return false;
        }
        bool ok = true;
        QByteArray pending;
        QByteArray chunk(readChunkBytes, Qt::Uninitialized);
        int read = 0;
        while (ok && (read = gzread(in, chunk.data(), readChunkBytes)) > 0) {
            pending.append(chunk.constData(), read);
            const qsizetype lastBreak = pending.lastIndexOf('\n');
            const qsizetype complete = lastBreak >= 0 ? lastBreak + 1
                : pending.size() > longestLineBytes   ? pending.size()
                                                      : 0;
            ok = writeMaskedLines(out, QByteArrayView(pending).first(complete));
            pending.remove(0, complete);
        }
        ok = ok && read == 0 && writeMaskedLines(out, pending);
        gzclose(in);
        return gzclose(out) == Z_OK && ok;
    }

    void failure(bool showErrors, const QString &message)
    {
        if (showErrors)
            PlainTextMessageBox::critical(nullptr, QObject::tr("Failed to create debug archive"), message);
    }

    struct ZipDeleter
    {
        void operator()(zip_t *archive) const { zip_discard(archive); }
    };
    struct SourceDeleter
    {
        void operator()(zip_source_t *source) const { zip_source_free(source); }
    };

    // libzip copies the buffer only at zip_close, so each text stays alive in the list until then.
    bool addText(zip_t *archive, const QString &name, const QByteArray &text)
    {
        auto *source =
            zip_source_buffer(archive, text.constData(), static_cast<zip_uint64_t>(text.size()), 0);
        if (!source)
            return false;
        const auto index = zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return false;
        }
        zip_file_set_external_attributes(
            archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, textFileMode << 16);
        return true;
    }

    // The whole archive, built in memory; empty with the reason on failure.
    QByteArray buildArchive(const QList<ArchiveEntry> &entries, QString *error)
    {
        zip_error_t zipError;
        zip_error_init(&zipError);
        std::unique_ptr<zip_source_t, SourceDeleter> buffer(
            zip_source_buffer_create(nullptr, 0, 0, &zipError));
        if (!buffer) {
            *error = QString::fromUtf8(zip_error_strerror(&zipError));
            zip_error_fini(&zipError);
            return {};
        }
        // The archive takes a reference of its own: the buffer outlives zip_close for reading back.
        zip_source_keep(buffer.get());
        std::unique_ptr<zip_t, ZipDeleter> archive(
            zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &zipError));
        if (!archive) {
            zip_source_free(buffer.get());
            *error = QString::fromUtf8(zip_error_strerror(&zipError));
            zip_error_fini(&zipError);
            return {};
        }
        zip_error_fini(&zipError);

        // The masked copies, private to this user, until the archive is closed.
        QTemporaryDir copies;
        if (!copies.isValid()) {
            *error = copies.errorString();
            return {};
        }
        int copyNumber = 0;
        for (const auto &entry : entries) {
            // A file gone since the listing is left out.
            if (!QFileInfo(entry.localPath).isFile())
                continue;
            QString localPath = entry.localPath;
            if (entry.masked) {
                localPath = copies.filePath(QString::number(++copyNumber));
                // Never the file as it stands: one that cannot be masked stays out.
                if (!writeMaskedCopy(entry.localPath, localPath)) {
                    qWarning() << "Left out of the debug archive, as it could not be masked:"
                               << entry.localPath;
                    continue;
                }
            }
            auto *source = zip_source_file(archive.get(), QFile::encodeName(localPath).constData(), 0, -1);
            if (!source)
                continue;
            if (zip_file_add(archive.get(), entry.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0)
                zip_source_free(source);
        }

        // The app password must not travel with the archive.
        const QByteArray parameters =
            Application::loggableArguments(QCoreApplication::arguments()).join(QLatin1Char(' ')).toUtf8();
        const auto *theme = Theme::instance();
        const QByteArray buildInfo =
            (theme->aboutInfo() + QStringLiteral("\n\n") + theme->aboutDetails()).toUtf8();
        if (!addText(archive.get(), QStringLiteral("_client_parameters.txt"), parameters)
            || !addText(archive.get(), QStringLiteral("_client_buildinfo.txt"), buildInfo)) {
            *error = QString::fromUtf8(zip_strerror(archive.get()));
            return {};
        }

        if (zip_close(archive.get()) != 0) {
            *error = QString::fromUtf8(zip_strerror(archive.get()));
            return {};
        }
        archive.release();

        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_source_stat(buffer.get(), &stat) != 0 || zip_source_open(buffer.get()) != 0) {
            *error = QString::fromUtf8(zip_error_strerror(zip_source_error(buffer.get())));
            return {};
        }
        QByteArray bytes(static_cast<qsizetype>(stat.size), Qt::Uninitialized);
        const auto read = zip_source_read(buffer.get(), bytes.data(), stat.size);
        zip_source_close(buffer.get());
        if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
            *error = QStringLiteral("short read of the archive buffer");
            return {};
        }
        return bytes;
    }

} // namespace

bool GeneralSettings::createDebugArchive(const QString &fileName, bool showErrors)
{
    QString error;
    const auto bytes = buildArchive(gatherEntries(), &error);
    if (bytes.isEmpty()) {
        qWarning() << "Failed to build debug archive for" << fileName << "because of error:" << error;
        failure(showErrors, QObject::tr("Could not create debug archive in selected location!"));
        return false;
    }

    // Written beside the destination and renamed over it only when complete: an existing file
    // stays as it was until then. Logs and journals are private: owner-only. The place chosen may
    // lie in a sync folder (a synced home's Documents): a folder there swapped for a link takes
    // nothing.
    const auto place = FileSystem::placeOf(fileName, FileSystem::PlaceKind::Entry, {}, &error);
    bool made = false;
    if (!place || !FileSystem::replaceFileBelow(place->root, place->relative, bytes, 0600, &error, &made)) {
        qWarning() << "Failed to write debug archive to" << fileName << "because of error:" << error;
        failure(showErrors,
            made ? QObject::tr("Could not move debug archive to selected location!")
                 : QObject::tr("Could not create debug archive in selected location!"));
        return false;
    }
    return true;
}

void GeneralSettings::slotCreateDebugArchive()
{
    const auto url = QFileDialog::getSaveFileUrl(this, tr("Create Debug Archive"),
        QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)),
        tr("Zip Archives") + QStringLiteral(" (*.zip)"));
    if (!url.isLocalFile() || url.toLocalFile().isEmpty())
        return;
    const auto fileName = url.toLocalFile();
    if (createDebugArchive(fileName)) {
        PlainTextMessageBox::information(this, tr("Debug Archive Created"),
            tr("Redact information deemed sensitive before sharing! Debug archive created at %1")
                .arg(fileName));
    }
}

} // namespace HVC
