#include "extraction.h"

#include "archive_zip.h"
#include "files.h"
#include "pause.h"
#include "result_codes.h"
#include "runtime_error.h"
#include "staging.h"
#include "system.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QStorageInfo>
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
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(); // the queued quit ends it, even when the work was already done
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

// Below this much data per worker, opening a reader and starting a thread cost more than they
// save (the small-files archive is fastest with one worker per 2 MiB or so).
constexpr uint64_t BytesPerWorker = 2u << 20;

// Extracts every file entry into its staging file on several workers. Entries are independent,
// so each worker has its own reader (libzip handles are not shared across threads) and takes
// the next entry, the largest first, so that no long one is left to start last. The first
// failure stops the others, and so does a set `stop`; a host failure (RuntimeError) is
// rethrown here.
int16_t extractFiles(const std::shared_ptr<const platform::files::ReadFile>& archive,
                     const std::optional<QByteArray>& password, const std::vector<Entry>& entries,
                     const StagedInstall& install, ZipReader& firstReader, std::atomic<bool>& stop,
                     Progress& progress) {
    std::vector<size_t> order;
    uint64_t total = 0;
    for (size_t n = 0; n < entries.size(); ++n) {
        if (entries[n].directory)
            continue;
        order.push_back(n);
        total += entries[n].size;
    }
    progress.total = order.size();
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return entries[a].size > entries[b].size; });

    const size_t workers = std::clamp<size_t>(
        std::min<uint64_t>(uint64_t(QThread::idealThreadCount()), total / BytesPerWorker + 1), 1,
        std::max<size_t>(order.size(), 1));

    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex lock;
    int16_t result = zipresult::Ok;
    size_t failedAt = entries.size(); // the failure reported is the first in archive order
    std::exception_ptr failure;

    auto work = [&](ZipReader* reader) {
        try {
            ZipReader own;
            if (!reader) {
                const int16_t opened = own.open(archive, password);
                if (opened != zipresult::Ok) {
                    std::lock_guard guard(lock);
                    if (result == zipresult::Ok)
                        result = opened;
                    failed = true;
                    return;
                }
                reader = &own;
            }
            for (size_t i; !failed && !stop && (i = next++) < order.size();) {
                const size_t n = order[i];
                const int16_t code = reader->extract(entries[n], install.stagingFile(n), &stop);
                if (code == zipresult::Ok)
                    ++progress.done;
                if (code != zipresult::Ok) {
                    std::lock_guard guard(lock);
                    if (n < failedAt) {
                        failedAt = n;
                        result = code;
                    }
                    failed = true;
                }
            }
        } catch (...) {
            std::lock_guard guard(lock);
            if (!failure)
                failure = std::current_exception();
            failed = true;
        }
    };

    std::vector<std::thread> pool;
    for (size_t t = 1; t < workers; ++t)
        pool.emplace_back(work, nullptr);
    work(&firstReader);
    for (std::thread& t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

// The staged files reach the disk before any of them replaces an installed one: one flush of
// the file system that holds the staging folder instead of a fsync per file (5,000 small
// files: 5 s of fsync).
void flushToDisk(const QString& stagingFolder) {
    platform::files::syncFileSystem(stagingFolder);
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
    std::unique_ptr<StagedInstall> install;

    // The window may be closed while the workers write, and the program then ends at once:
    // the end first stops the workers at their next chunk and removes what they staged, so
    // that no half-made folder stays in the destination.
    std::atomic<bool> stop{false};
    std::atomic<bool> workDone{false};
    const platform::AtEnd cleanUp([&] {
        stop = true;
        for (int waited = 0; !workDone && waited < 10000; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (workDone)
            install.reset();
    });

    Progress progress;
    uint64_t shown = UINT64_MAX;
    const auto report = [&] {
        const uint64_t done = progress.done;
        if (limits.progress && progress.total > 0 && done != shown)
            limits.progress(shown = done, progress.total);
    };

    runInBackground(
        [&] {
            struct Done {
                std::atomic<bool>& flag;
                ~Done() { flag = true; }
            } done{workDone};
            ZipReader reader;
            if ((result = reader.open(archive, password)) != zipresult::Ok)
                return;
            const Listing listing = reader.list();
            if ((result = listing.result) != zipresult::Ok)
                return;
            if (listing.totalSize > limits.maxTotalSize) {
                result = zipresult::Damaged;
                return;
            }
            if ((result = reader.checkPassword(listing.entries)) != zipresult::Ok)
                return;

            if (!QFileInfo(destinationHost).isDir())
                platform::raise(platform::err::PathNotFound);
            const QStorageInfo volume(destinationHost);
            if (volume.isValid() && uint64_t(volume.bytesAvailable()) < listing.totalSize)
                platform::raise(platform::err::DiskFull);

            QStringList filePaths, folderPaths;
            for (const Entry& entry : listing.entries)
                (entry.directory ? folderPaths : filePaths) << entry.path;
            install = std::make_unique<StagedInstall>(destinationHost, filePaths, folderPaths,
                                                      limits.registry);
            result =
                extractFiles(archive, password, listing.entries, *install, reader, stop, progress);
            if (result != zipresult::Ok)
                return;
            // The plan keeps the archive's order, whatever order the workers finished in.
            for (size_t n = 0; n < listing.entries.size(); ++n) {
                const Entry& entry = listing.entries[n];
                if (entry.directory)
                    install->addFolder(entry.path);
                else
                    install->addFile(entry.path, n, entry.unixMode);
            }
            flushToDisk(install->stagingFolder());
        },
        report, limits.progressIntervalMs);
    report();

    if (stop)
        return zipresult::Abandoned;
    if (result != zipresult::Ok)
        return result;
    platform::pauseAt("extraction");
    if (limits.abandoned && limits.abandoned())
        return zipresult::Abandoned;
    return install->commit();
}

} // namespace archive
