#include "extraction.h"

#include "archive_zip.h"
#include "result_codes.h"
#include "runtime_error.h"
#include "staging.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QStorageInfo>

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

    runInBackground([&] {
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
            if ((result = reader.extract(entry, install->stagingFile(n))) != zipresult::Ok)
                return;
            install->addFile(entry.path, n, entry.unixMode);
        }
    });

    if (result != zipresult::Ok)
        return result;
    if (limits.abandoned && limits.abandoned())
        return zipresult::Abandoned;
    return install->commit();
}

} // namespace archive
