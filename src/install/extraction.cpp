#include "extraction.h"

#include "archive_zip.h"
#include "result_codes.h"
#include "runtime_error.h"
#include "staging.h"
#include "system.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QStorageInfo>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>

namespace archive {

namespace {

// Runs work on a worker thread and waits for it with a local event loop, so that the window
// keeps repainting. The work must not touch widgets. Its exception is rethrown here.
void runInBackground(const std::function<void()>& work) {
    if (!QCoreApplication::instance()) {
        work();
        return;
    }
    QEventLoop loop;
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

} // namespace

int16_t extractAll(const QString& archiveHost, const QString& destinationHost,
                   const std::optional<QByteArray>& password, const Limits& limits) {
    int16_t result = zipresult::Ok;
    std::unique_ptr<StagedInstall> install;

    // The window may be closed while the worker writes, and the program then ends at once:
    // the end first stops the worker at its next chunk and removes what it staged, so that no
    // half-made folder stays in the destination.
    std::atomic<bool> stop{false};
    std::atomic<bool> workerDone{false};
    const platform::AtEnd cleanUp([&] {
        stop = true;
        for (int waited = 0; !workerDone && waited < 10000; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (workerDone)
            install.reset();
    });

    runInBackground([&] {
        struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag = true; }
        } done{workerDone};
        ZipReader reader;
        if ((result = reader.open(archiveHost, password)) != zipresult::Ok)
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

        // Entries are independent: with one reader per thread they could be shared out.
        install = std::make_unique<StagedInstall>(destinationHost);
        for (size_t n = 0; n < listing.entries.size(); ++n) {
            const Entry& entry = listing.entries[n];
            if (entry.directory) {
                install->addFolder(entry.path);
                continue;
            }
            if ((result = reader.extract(entry, install->stagingFile(n), &stop)) != zipresult::Ok)
                return;
            install->addFile(entry.path, n, entry.unixMode);
        }
    });

    if (stop)
        return zipresult::Abandoned;
    if (result != zipresult::Ok)
        return result;
    if (limits.abandoned && limits.abandoned())
        return zipresult::Abandoned;
    return install->commit();
}

} // namespace archive
