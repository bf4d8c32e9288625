// A propagator with its journal and fake leaf jobs for tests.
#include "propagationfixture.h"

#include "account.h"
#include "filesystem.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

namespace TestSupport {

using namespace HVC;

FakeItemJob::FakeItemJob(HalvanePropagator *propagator, const SyncFileItemPtr &item, bool network, bool quick)
    : PropagateItemJob(propagator, item)
    , _network(network)
    , _quick(quick)
{
}

// The job joins the active list before started is emitted, so a handler of that signal already
// sees it as in flight. With _finishAtStart set, the item ends before start() returns, and the
// caller must cope with a synchronous end.
void FakeItemJob::start()
{
    if (_network)
        propagator()->_activeJobList.append(this);
    emit started(this);
    if (_finishAtStart)
        finish(*_finishAtStart);
}

void FakeItemJob::finish(SyncFileItem::Status status, const QString &error)
{
    // Taken off the list first, so whatever done() sets going no longer counts this job as active.
    // For a job created with network false nothing is found and the call changes nothing.
    propagator()->_activeJobList.removeOne(this);
    // Success alone maps to NoError; every other status, such as the SoftError that abort()
    // passes, is reported as GenericError.
    done(status, error,
        status == SyncFileItem::Success ? ErrorCategory::NoError : ErrorCategory::GenericError);
}

void FakeItemJob::abort(AbortType abortType)
{
    // Recorded even when the job does not end itself below, so a test can tell that the abort
    // arrived.
    _aborted = true;
    if (_finishOnAbort && _state == Running)
        finish(SyncFileItem::SoftError, QStringLiteral("cancelled"));
    PropagateItemJob::abort(abortType);
}

PropagationFixture::PropagationFixture(AccountPtr account, const QString &remoteRoot)
    : _account(account ? std::move(account) : Account::create())
    , _remoteRoot(remoteRoot)
{
    makePropagator();
}

// The account, journal, sync folder and _bulkUploadBlockList carry over into the next run; only
// the propagator and the recorded results are replaced.
void PropagationFixture::nextRun()
{
    // The old propagator goes before the lists are cleared, so anything it reports while being
    // destroyed is wiped as well.
    _propagator.reset();
    _completed.clear();
    _categories.clear();
    _finishedStatuses.clear();
    _touched.clear();
    makePropagator();
}

void PropagationFixture::makePropagator()
{
    _propagator = std::make_unique<HalvanePropagator>(
        _account, _journal.folderPath(), _remoteRoot, &_journal.journal(), _bulkUploadBlockList);
    // The propagator is also the context object, so these connections end with it and a replaced
    // one cannot add to the next run's results. Items and categories are appended together: the
    // same index in both lists belongs to one report.
    QObject::connect(_propagator.get(), &HalvanePropagator::itemCompleted, _propagator.get(),
        [this](const SyncFileItemPtr &item, ErrorCategory category) {
            _completed.append(item);
            _categories.append(category);
        });
    QObject::connect(_propagator.get(), &HalvanePropagator::finished, _propagator.get(),
        [this](SyncFileItem::Status status) { _finishedStatuses.append(status); });
    QObject::connect(_propagator.get(), &HalvanePropagator::touchedFile, _propagator.get(),
        [this](const QString &file) { _touched.append(file); });
}

PropagationFixture::~PropagationFixture() = default;

bool PropagationFixture::run(SyncFileItemVector items, int timeoutMs)
{
    _propagator->start(std::move(items));
    return waitForFinished(timeoutMs);
}

bool PropagationFixture::waitForFinished(int timeoutMs)
{
    // The run may have ended before this call, even inside start(). A spy counts only what is
    // emitted after it was made, so without this check the wait would last until the time-out.
    // After a finished run it returns true at once until nextRun() clears the list.
    if (!_finishedStatuses.isEmpty())
        return true;
    QSignalSpy spy(_propagator.get(), &HalvanePropagator::finished);
    return spy.wait(timeoutMs);
}

PropagateRootDirectory *PropagationFixture::makeRoot()
{
    _propagator->_treeRoot = std::make_unique<PropagateRootDirectory>(_propagator.get());
    // Carries the root's end on to the propagator's finished, which runRoot() waits for.
    // String-based connections are checked at run time only, so the signatures must match the
    // declarations, namespace included.
    QObject::connect(_propagator->_treeRoot.get(), SIGNAL(finished(HVC::SyncFileItem::Status)),
        _propagator.get(), SLOT(emitFinished(HVC::SyncFileItem::Status)));
    return _propagator->_treeRoot.get();
}

PropagateDirectory *PropagationFixture::addDirectory(
    PropagatorCompositeJob &parent, const SyncFileItemPtr &item, PropagatorJob *ownJob)
{
    // Built with no own job of its own, then given the test's.
    const SyncInstructions instruction = item->_instruction;
    // The item is shared with the caller, so its real instruction is put back as soon as the
    // constructor is done.
    item->_instruction = REZOD_INSTRUCTION_NONE;
    auto *directory = new PropagateDirectory(_propagator.get(), item);
    item->_instruction = instruction;
    if (ownJob) {
        directory->_directoryOwnJob = ownJob;
        // An own job set from outside has to be wired by hand: its owner, and the signal that
        // tells the directory that its first job is over.
        ownJob->_ownerComposite = &directory->_contentJobs;
        QObject::connect(ownJob, SIGNAL(finished(HVC::SyncFileItem::Status)), directory,
            SLOT(slotFirstJobFinished(HVC::SyncFileItem::Status)));
    }
    parent.appendJob(directory);
    return directory;
}

bool PropagationFixture::runRoot(int timeoutMs)
{
    _propagator->scheduleNextJob();
    return waitForFinished(timeoutMs);
}

// Returns the first report for the path, even if the item was reported again later, and a null
// pointer when there was none.
SyncFileItemPtr PropagationFixture::completedItem(const QString &file) const
{
    for (const SyncFileItemPtr &item : _completed) {
        if (item->_file == file)
            return item;
    }
    return {};
}

SyncFileItem::Status PropagationFixture::status() const
{
    return _finishedStatuses.isEmpty() ? SyncFileItem::NoStatus : _finishedStatuses.last();
}

SyncFileItemPtr PropagationFixture::item(
    const QString &file, ItemType type, SyncInstructions instruction, SyncFileItem::Direction direction)
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    // Both names start out equal, as for an item that was not renamed.
    item->_originalFile = file;
    item->_type = type;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_modtime = 1700000000;
    // Derived from the path, so different files get different etags: "a/b.txt" gets
    // "etag-a/b.txt".
    item->_etag = "etag-" + file.toUtf8();
    return item;
}

bool PropagationFixture::writeFile(const QString &relative, const QByteArray &content)
{
    const QString path = localFile(relative);
    // Missing parents are created too: for "a/b/c.txt" this makes "a/b". Folders that already
    // exist count as success.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

bool PropagationFixture::makeDirectory(const QString &relative)
{
    return QDir().mkpath(localFile(relative));
}

bool PropagationFixture::recordLocal(const QString &relative, ItemType type)
{
    SyncJournalFileRecord record = TemporaryJournal::makeRecord(relative.toUtf8(), type);
    const QFileInfo info(localFile(relative));
    // An entry that is not on disk keeps the values from makeRecord(), so a record can also be
    // stored for a file that does not exist locally.
    if (info.exists()) {
        record._modtime = info.lastModified().toSecsSinceEpoch();
        record._fileSize = type == ItemTypeDirectory ? 0 : info.size();
        quint64 inode = 0;
        if (FileSystem::getInode(localFile(relative), &inode))
            record._inode = inode;
    }
    return _journal.addRecord(record);
}

} // namespace TestSupport
