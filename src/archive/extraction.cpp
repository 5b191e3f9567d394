#include "extraction.h"

#include "archive_zip.h"
#include "extractor.h"
#include "files.h"
#include "memory.h"
#include "parallel.h"
#include "pause.h"
#include "result_codes.h"
#include "runtime_error.h"
#include "staging.h"
#include "system.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace archive {

namespace {

// How far the workers are: files written out of the files to write.
struct Progress {
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> total{0};
};

// Runs work on a worker thread and waits for it with a local event loop, so that the window
// keeps repainting; `tick` runs on this thread every `intervalMs` meanwhile. The work must not
// touch widgets. Its exception is rethrown here.
void runInBackground(const std::function<void()>& work, const std::function<void()>& tick,
                     int intervalMs) {
    if (!QCoreApplication::instance()) {
        work();
        return;
    }
    QEventLoop loop;
    QTimer timer;
    if (tick) {
        QObject::connect(&timer, &QTimer::timeout, tick);
        timer.start(intervalMs);
    }
    std::exception_ptr failure;
    // A thread of Qt's own: what Qt keeps for each thread it meets (the regular expressions'
    // stacks of a name filter, for one) is then released by that thread as it ends, not by a
    // watcher after the thread is gone.
    const std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    }));
    worker->start();
    loop.exec(); // the queued quit ends it, even when the work was already done
    worker->wait();
    if (failure)
        std::rethrow_exception(failure);
}

// What an entry costs, in nanoseconds, to share the entries among workers of even loads and
// to start no more workers than they keep busy: creating, writing, closing and moving a file,
// then per byte decrypting (of the stored bytes), inflating and writing (of the file's).
uint64_t costOf(const Entry& e) {
    constexpr uint64_t PerFile = 40000;
    uint64_t cost = PerFile + e.size;
    if (e.encrypted())
        cost += e.compressedSize * 10;
    if (e.compressionMethod != 0)
        cost += e.size * 3;
    return cost;
}

// Entries smaller than this are read many at a time, in one read of the archive.
constexpr uint64_t LargeEntry = 128u << 10;
constexpr uint64_t GroupSpan = 128u << 10;
constexpr size_t GroupEntries = 128;
// Less work than this per worker, and another thread costs more than it saves.
constexpr uint64_t WorkPerWorker = 4'000'000;
// The password is tried on this many entries before anything is written; the others are tried
// as they are extracted.
constexpr size_t PasswordChecks = 16;

// A worker's unit of work: one large entry, or a run of small ones read at once.
struct WorkItem {
    size_t first = 0; // in `files`
    size_t count = 0;
    uint64_t from = 0, to = 0; // the archive's bytes that hold them
    uint64_t cost = 0;
};

// The first failure in archive order is the one reported, except that a refused password
// wins: it also makes every later entry look damaged.
class Outcome {
public:
    void fail(size_t n, int16_t code) {
        std::lock_guard guard(m_lock);
        const bool password = code == zipresult::WrongPassword;
        const bool hadPassword = m_result == zipresult::WrongPassword;
        if (m_result == zipresult::Ok || (password && !hadPassword) ||
            (password == hadPassword && n < m_at)) {
            m_result = code;
            m_at = n;
        }
        m_failed = true;
    }
    void raise(std::exception_ptr failure) {
        std::lock_guard guard(m_lock);
        if (!m_failure)
            m_failure = failure;
        m_failed = true;
    }
    bool failed() const { return m_failed; }
    int16_t result() const {
        if (m_failure)
            std::rethrow_exception(m_failure);
        return m_result;
    }

private:
    std::mutex m_lock;
    std::atomic<bool> m_failed{false};
    int16_t m_result = zipresult::Ok;
    size_t m_at = SIZE_MAX;
    std::exception_ptr m_failure;
};

// Extracts every file entry into its staging file on several workers, which share the one
// listing and the one open file. Large entries go first, one each, so that no long one is left
// to start last; the small ones follow in runs read at once. A worker that has nothing left
// lends its core to the stages of a large entry still running. The first failure stops the
// others, and so does a set `stop`; a host failure (RuntimeError) is rethrown here.
int16_t extractFiles(const std::shared_ptr<const platform::files::ReadFile>& archive,
                     const std::optional<QByteArray>& password, const std::vector<Entry>& entries,
                     const StagedInstall& install, std::atomic<bool>& stop, Progress& progress,
                     size_t cores) {
    std::vector<size_t> files;
    for (size_t n = 0; n < entries.size(); ++n)
        if (!entries[n].directory)
            files.push_back(n);
    progress.total = files.size();
    std::stable_sort(files.begin(), files.end(), [&](size_t a, size_t b) {
        return entries[a].localOffset < entries[b].localOffset;
    });

    std::vector<WorkItem> large, small;
    uint64_t totalCost = 0;
    for (size_t i = 0; i < files.size();) {
        const Entry& e = entries[files[i]];
        WorkItem item{i, 1, e.localOffset, std::max(e.dataLimit, e.localOffset), costOf(e)};
        if (e.compressedSize >= LargeEntry) {
            large.push_back(item);
            ++i;
        } else {
            for (++i; i < files.size() && item.count < GroupEntries; ++i) {
                const Entry& next = entries[files[i]];
                if (next.compressedSize >= LargeEntry || next.localOffset < item.to ||
                    next.dataLimit > item.from + GroupSpan)
                    break;
                item.to = std::max(next.dataLimit, next.localOffset);
                item.cost += costOf(next);
                ++item.count;
            }
            small.push_back(item);
        }
        totalCost += item.cost;
    }
    std::stable_sort(large.begin(), large.end(),
                     [](const WorkItem& a, const WorkItem& b) { return a.cost > b.cost; });
    std::vector<WorkItem> items = std::move(large);
    items.insert(items.end(), small.begin(), small.end());

    const size_t workers = std::clamp<size_t>(size_t(totalCost / WorkPerWorker) + 1, 1,
                                              std::min(cores, std::max<size_t>(items.size(), 1)));
    std::atomic<int> spare{int(cores - workers)};
    auto borrow = [&](int wanted) {
        int free = spare.load();
        while (free > 0) {
            const int taken = std::min(free, wanted);
            if (spare.compare_exchange_weak(free, free - taken))
                return taken;
        }
        return 0;
    };

    LibzipReader fallback(archive, password);
    Outcome outcome;
    std::atomic<size_t> next{0};
    auto work = [&] {
        try {
            Extractor extractor(*archive, password, fallback);
            for (size_t i; !outcome.failed() && !stop && (i = next++) < items.size();) {
                const WorkItem& item = items[i];
                if (item.count > 1)
                    extractor.prefetch(item.from, item.to);
                for (size_t k = item.first; k < item.first + item.count; ++k) {
                    if (outcome.failed() || stop)
                        break;
                    const size_t n = files[k];
                    const int helpers =
                        entries[n].compressedSize >= Extractor::PipelinedFrom ? borrow(2) : 0;
                    int16_t code;
                    try {
                        code = extractor.extract(entries[n], install.staged(n), &stop, helpers);
                    } catch (...) {
                        spare += helpers;
                        throw;
                    }
                    spare += helpers;
                    if (code == zipresult::Ok)
                        ++progress.done;
                    else
                        outcome.fail(n, code);
                }
            }
        } catch (...) {
            outcome.raise(std::current_exception());
        }
        ++spare; // this core is free for the stages of a large entry still running
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < workers; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();
    const int16_t result = outcome.result();
    return result == zipresult::Ok && stop ? zipresult::Abandoned : result;
}

// The password is tried before anything is written, on the first encrypted entries.
int16_t checkPassword(const std::shared_ptr<const platform::files::ReadFile>& archive,
                      const std::optional<QByteArray>& password,
                      const std::vector<Entry>& entries) {
    LibzipReader fallback(archive, password);
    Extractor extractor(*archive, password, fallback);
    size_t tried = 0;
    for (const Entry& entry : entries) {
        if (entry.directory || !entry.encrypted())
            continue;
        if (const int16_t code = extractor.checkPassword(entry); code != zipresult::Ok)
            return code;
        if (++tried == PasswordChecks)
            break;
    }
    return zipresult::Ok;
}

// Keeps the entries of these paths only, the total their sizes.
void select(Listing& listing, const QSet<QString>& only) {
    std::erase_if(listing.entries, [&](const Entry& e) {
        const QStringView path = e.path();
        return !only.contains(QString::fromRawData(path.data(), path.size()));
    });
    listing.totalSize = 0;
    for (const Entry& e : listing.entries)
        listing.totalSize += e.size;
}

// The first file of the installation that the update would replace and that another program
// holds, by its host path; empty when none is.
QString firstHeld(const std::vector<Entry>& entries, const QString& destinationHost) {
    const QString base = destinationHost.endsWith(QLatin1Char('/'))
                             ? destinationHost
                             : destinationHost + QLatin1Char('/');
    for (const Entry& e : entries) {
        if (e.directory)
            continue;
        QString target = base;
        target += e.path();
        if (platform::files::inUse(target))
            return target;
    }
    return {};
}

} // namespace

int16_t extractAll(const QString& archiveHost, const QString& destinationHost,
                   const std::optional<QByteArray>& password, const Limits& limits) {
    return extractAll(platform::files::ReadFile::open(archiveHost), destinationHost, password,
                      limits);
}

int16_t extractAll(std::shared_ptr<const platform::files::ReadFile> archive,
                   const QString& destinationHost, const std::optional<QByteArray>& password,
                   const Limits& limits) {
    int16_t result = zipresult::Ok;
    // The listing's block of paths: the plan names its files through it until the commit is
    // over.
    QString paths;
    std::unique_ptr<StagedInstall> install;
    const size_t cores = size_t(std::max(1, QThread::idealThreadCount()));

    // The window may be closed while the workers write, and the program then ends at once:
    // the end first stops the workers at their next chunk and removes what they staged, so
    // that no half-made folder stays in the destination. A commit under way is let finish.
    std::atomic<bool> stop{false};
    std::atomic<bool> workDone{true};
    const platform::AtEnd cleanUp([&] {
        stop = true;
        for (int waited = 0; !workDone && waited < 10000; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (workDone)
            install.reset();
    });
    // Whatever the background work ends with, it is said done.
    auto inBackground = [&](const std::function<void()>& work, const std::function<void()>& tick) {
        workDone = false;
        runInBackground(
            [&] {
                struct Done {
                    std::atomic<bool>& flag;
                    ~Done() { flag = true; }
                } done{workDone};
                work();
            },
            tick, limits.progressIntervalMs);
    };

    // The caller's `meanwhile` runs here while the workers stage: its no stops them, and the
    // progress waits for its yes.
    QObject callingThread;
    bool allowed = !limits.meanwhile, refused = false;
    const auto askMeanwhile = [&] {
        const auto ask = [&] {
            allowed = limits.meanwhile();
            refused = stop = !allowed;
        };
        if (QCoreApplication::instance())
            QMetaObject::invokeMethod(&callingThread, ask, Qt::QueuedConnection);
        else
            ask();
    };

    Progress progress;
    uint64_t shown = UINT64_MAX;
    const auto report = [&] {
        const uint64_t done = progress.done;
        if (limits.progress && allowed && progress.total > 0 && done != shown)
            limits.progress(shown = done, progress.total);
    };

    // The listing and its checks, then the plan, then the staging: the plan is made again once
    // a file another program held is free, and the caller may wait for the installation to be
    // free between the steps, on this thread.
    Listing listing;
    inBackground(
        [&] {
            // What the steps before held (the download's, an update by ranges that gave way)
            // is given back before the listing and the plan take theirs: on another thread,
            // they would not reuse it.
            platform::releaseFreedMemory();
            listing = readListing(*archive);
            if ((result = listing.result) != zipresult::Ok)
                return;
            if (limits.only)
                select(listing, *limits.only);
            if (listing.totalSize > limits.maxTotalSize) {
                result = zipresult::Damaged;
                return;
            }
            if ((result = checkPassword(archive, password, listing.entries)) != zipresult::Ok)
                return;

            if (!QFileInfo(destinationHost).isDir())
                platform::raise(platform::err::PathNotFound);
            // Told before anything is written, with what it takes and what there is; the
            // replaced files stay on the volume until the commit is done.
            if (const auto free = platform::freeSpace(destinationHost);
                free && *free < listing.totalSize)
                platform::raiseNoRoom(listing.totalSize, *free);
            // Moved, the block stays where it is: the entries' views hold.
            paths = std::move(listing.paths);
        },
        report);
    if (stop)
        return zipresult::Abandoned;
    if (result != zipresult::Ok)
        return result;

    // Views of the paths in the listing's block.
    const StagedInstall::Items items{
        listing.entries.size(), [&](size_t n) {
            const Entry& e = listing.entries[n];
            return StagedInstall::Item{e.path(), e.directory, e.unixMode(), e.size};
        }};
    for (;;) {
        QString held;
        inBackground(
            [&] {
                install = std::make_unique<StagedInstall>(destinationHost, limits.registry);
                if (install->prepare(items))
                    return;
                result = zipresult::FileAccess;
                if (limits.untilFree)
                    held = firstHeld(listing.entries, destinationHost);
            },
            {});
        // The program ended meanwhile: its end has removed what the plan made.
        if (stop || !install)
            return zipresult::Abandoned;
        if (result == zipresult::Ok || held.isEmpty())
            break;
        install.reset();
        if (!limits.untilFree(held))
            return stop || (limits.abandoned && limits.abandoned()) ? zipresult::Abandoned
                                                                    : zipresult::Declined;
        result = zipresult::Ok;
    }
    if (result != zipresult::Ok)
        return result;

    inBackground(
        [&] {
            // What only the plan needed is not kept under the workers' buffers.
            platform::releaseFreedMemory();
            // The archive goes to the disk while the workers stage: the flush of the file
            // system that follows them then waits for the staged files alone.
            std::jthread archiveFlush;
            if (install->flushesFileSystem(archive->size()))
                archiveFlush = std::jthread([&archive] { archive->startFlush(); });
            if (limits.meanwhile)
                askMeanwhile();
            result =
                extractFiles(archive, password, listing.entries, *install, stop, progress, cores);
            if (result != zipresult::Ok)
                return;
            if (limits.accept)
                for (size_t n = 0; n < listing.entries.size(); ++n)
                    if (!listing.entries[n].directory &&
                        !limits.accept(listing.entries[n], install->staged(n).path)) {
                        result = zipresult::Rejected;
                        return;
                    }
            install->makeDurable(archive->size());
            // The entries are not needed by the moves: the plan names its files through the
            // block of paths.
            std::vector<Entry>().swap(listing.entries);
        },
        report);
    report();

    if (refused)
        return zipresult::Rejected;
    if (stop)
        return zipresult::Abandoned;
    if (result != zipresult::Ok)
        return result;
    // Nothing moves before what the update replaces is free (the program that runs from it has
    // ended): the caller waits for it here, and may give up.
    if (limits.untilFree && !limits.untilFree(QString()))
        return stop || (limits.abandoned && limits.abandoned()) ? zipresult::Abandoned
                                                                : zipresult::Declined;
    platform::pauseAt("extraction");
    if (limits.abandoned && limits.abandoned())
        return zipresult::Abandoned;
    // The moves run off this thread too; the end of the program waits for them.
    inBackground([&] { result = install->commit(cores); }, {});
    return result;
}

} // namespace archive
