#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace archive {

// Runs work(i) for every i below count on up to `threads` threads, the calling one among them.
// After a failure no new i is started; the first exception is rethrown once all have stopped.
template <class Work> void forEachParallel(size_t count, size_t threads, const Work& work) {
    threads = std::clamp<size_t>(threads, 1, std::max<size_t>(count, 1));
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex lock;
    auto run = [&] {
        try {
            for (size_t i; !failed && (i = next++) < count;)
                work(i);
        } catch (...) {
            std::lock_guard guard(lock);
            if (!failure)
                failure = std::current_exception();
            failed = true;
        }
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t)
        pool.emplace_back(run);
    run();
    for (std::thread& t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace archive
