// A propagator over a temporary sync folder and journal, and leaf jobs a test finishes when it
// likes, for every test of the propagation core.
#pragma once

#include "halvanepropagator.h"
#include "propagateitemjob.h"
#include "propagaterootdirectory.h"
#include "temporaryjournal.h"

#include <QList>
#include <QSet>

#include <memory>
#include <optional>

namespace TestSupport {

// A leaf job that does nothing by itself. It records its start, sits in the propagator's active
// job list while "in flight" (when network is true), and ends when the test calls finish(),
// or at once inside start() when finishAtStart is set.
class FakeItemJob : public HVC::PropagateItemJob
{
    Q_OBJECT

public:
    FakeItemJob(HVC::HalvanePropagator *propagator, const HVC::SyncFileItemPtr &item, bool network = true,
        bool quick = false);

    bool isLikelyFinishedQuickly() override { return _quick; }
    void setParallelism(JobParallelism parallelism) { _parallelism = parallelism; }
    // Leaves the active job list and ends the item.
    void finish(HVC::SyncFileItem::Status status, const QString &error = QString());

    bool _network;
    bool _quick;
    std::optional<HVC::SyncFileItem::Status> _finishAtStart;
    // Ends the item with a soft error when aborted, as a job whose request is cancelled does.
    bool _finishOnAbort = false;
    bool _aborted = false;

public slots:
    void start() override;
    void abort(HVC::PropagatorJob::AbortType abortType) override;

signals:
    void started(TestSupport::FakeItemJob *job);
};

// Owns the journal, the account reference and one propagator; the sync folder is the journal's
// folder. Items are built with item(); the run is observed through completed() and status().
class PropagationFixture
{
public:
    explicit PropagationFixture(
        HVC::AccountPtr account = {}, const QString &remoteRoot = QStringLiteral("/"));
    ~PropagationFixture();
    PropagationFixture(const PropagationFixture &) = delete;
    PropagationFixture &operator=(const PropagationFixture &) = delete;

    HVC::HalvanePropagator &propagator() { return *_propagator; }
    HVC::SyncJournalDb &journal() { return _journal.journal(); }
    TemporaryJournal &temporaryJournal() { return _journal; }
    // The sync folder, ending with "/".
    QString localPath() const { return _journal.folderPath(); }
    QString localFile(const QString &relative) const { return localPath() + relative; }

    // A new propagator over the same folder and journal, as the next sync run makes one: what the
    // runs before completed is forgotten, and so are their sync options.
    void nextRun();
    // Starts the run with the items and waits for finished; false on time-out.
    bool run(HVC::SyncFileItemVector items, int timeoutMs = 60000);
    // Waits for the propagator's finished; false on time-out.
    bool waitForFinished(int timeoutMs = 60000);

    // A fresh, empty root in place of start(), for tests that put their own jobs into the tree;
    // its end is the propagator's finished, as after start().
    HVC::PropagateRootDirectory *makeRoot();
    // A directory job for item appended to parent, whose own job is ownJob (may be null) instead
    // of the one the propagator would make.
    HVC::PropagateDirectory *addDirectory(
        HVC::PropagatorCompositeJob &parent, const HVC::SyncFileItemPtr &item, HVC::PropagatorJob *ownJob);
    // Runs the tree made with makeRoot() and waits for finished.
    bool runRoot(int timeoutMs = 60000);

    // Items in the order itemCompleted reported them.
    [[nodiscard]] const HVC::SyncFileItemVector &completed() const { return _completed; }
    [[nodiscard]] HVC::SyncFileItemPtr completedItem(const QString &file) const;
    [[nodiscard]] QList<HVC::ErrorCategory> categories() const { return _categories; }
    [[nodiscard]] int finishedCount() const { return _finishedStatuses.size(); }
    [[nodiscard]] HVC::SyncFileItem::Status status() const;
    [[nodiscard]] QStringList touchedFiles() const { return _touched; }

    static HVC::SyncFileItemPtr item(const QString &file, ItemType type, SyncInstructions instruction,
        HVC::SyncFileItem::Direction direction = HVC::SyncFileItem::None);

    // Local entries below the sync folder; false when they could not be made.
    bool writeFile(const QString &relative, const QByteArray &content = QByteArray("x"));
    bool makeDirectory(const QString &relative);
    // Stores a record for a local entry as a synchronised run would.
    bool recordLocal(const QString &relative, ItemType type = ItemTypeFile);

private:
    TemporaryJournal _journal;
    HVC::AccountPtr _account;
    QSet<QString> _bulkUploadBlockList;
    void makePropagator();

    QString _remoteRoot;
    std::unique_ptr<HVC::HalvanePropagator> _propagator;
    HVC::SyncFileItemVector _completed;
    QList<HVC::ErrorCategory> _categories;
    QList<HVC::SyncFileItem::Status> _finishedStatuses;
    QStringList _touched;
};

} // namespace TestSupport
