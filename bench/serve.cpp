// A loopback file server for the benchmark: serves the files of one folder on 127.0.0.1 at a
// free port, which it prints on its first line. Files are streamed from a memory map, so the
// server adds little beside the copy into the socket and never holds a whole archive. It
// answers ranges (206) and gives an ETag (date and size, as nginx does) and Last-Modified; an
// If-Range of another version gets the whole file.
//
//   bench_serve [--pace BYTES_PER_SECOND] DIR
//                                every answer of the server together at most that fast, as on
//                                a link of that speed (10000000 for 10 MB/s)
//   bench_serve --free-port      prints a port that is free on 127.0.0.1 now (for tinyproxy)
#include <httplib.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

struct Mapped {
    void* data = MAP_FAILED;
    size_t size = 0;
    ~Mapped() {
        if (data != MAP_FAILED)
            munmap(data, size);
    }
};

std::shared_ptr<Mapped> map(const fs::path& file) {
    auto m = std::make_shared<Mapped>();
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        m->size = static_cast<size_t>(st.st_size);
        if (m->size > 0)
            m->data = mmap(nullptr, m->size, PROT_READ, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (m->size > 0 && m->data == MAP_FAILED)
        return nullptr;
    if (m->size > 0)
        madvise(m->data, m->size, MADV_SEQUENTIAL);
    return m;
}

// One link for every connection: each write waits for its turn at the link's speed.
class Pace {
public:
    explicit Pace(double bytesPerSecond) : rate(bytesPerSecond) {}

    void take(size_t bytes) {
        if (rate <= 0)
            return;
        const auto cost = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(double(bytes) / rate));
        Clock::time_point start;
        {
            std::lock_guard lock(mutex);
            start = std::max(Clock::now(), next);
            next = start + cost;
        }
        std::this_thread::sleep_until(start);
    }

private:
    using Clock = std::chrono::steady_clock;
    const double rate;
    std::mutex mutex;
    Clock::time_point next = Clock::now();
};

std::string hex(unsigned long long n) {
    char text[32];
    std::snprintf(text, sizeof text, "%llx", n);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    double rate = 0; // bytes a second; 0: as fast as it goes
    const char* program = argv[0];
    if (argc == 4 && std::strcmp(argv[1], "--pace") == 0) {
        rate = std::strtod(argv[2], nullptr);
        if (rate <= 0)
            argc = 0;
        argv += 2;
        argc -= 2;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s [--pace BYTES_PER_SECOND] DIR | --free-port\n", program);
        return 2;
    }
    if (std::strcmp(argv[1], "--free-port") == 0) {
        httplib::Server probe;
        const int port = probe.bind_to_any_port("127.0.0.1");
        if (port <= 0)
            return 1;
        std::printf("%d\n", port);
        return 0;
    }
    const fs::path root = fs::canonical(argv[1]);
    auto link = std::make_shared<Pace>(rate);
    httplib::Server server;
    server.Get(R"(/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
        const fs::path file = fs::weakly_canonical(root / req.matches[1].str());
        const auto rel = file.lexically_relative(root);
        if (rel.empty() || *rel.begin() == ".." || !fs::is_regular_file(file)) {
            res.status = 404;
            return;
        }
        auto m = map(file);
        if (!m) {
            res.status = 500;
            return;
        }
        struct stat st {};
        if (stat(file.c_str(), &st) != 0) {
            res.status = 500;
            return;
        }
        const std::string etag =
            '"' + hex(static_cast<unsigned long long>(st.st_mtime)) + '-' + hex(m->size) + '"';
        char modified[64];
        std::tm utc{};
        gmtime_r(&st.st_mtime, &utc);
        std::strftime(modified, sizeof modified, "%a, %d %b %Y %H:%M:%S GMT", &utc);
        res.set_header("ETag", etag);
        res.set_header("Last-Modified", modified);
        // Ranges of this version only: another one's If-Range gets the whole file.
        const std::string ifRange = req.get_header_value("If-Range");
        if (req.has_header("If-Range") && ifRange != etag && ifRange != modified)
            const_cast<httplib::Request&>(req).ranges.clear();
        const bool text = file.extension() == ".txt";
        // Paced, in pieces small enough for the pace to be even.
        const size_t piece = rate > 0 ? 64 * 1024 : 1 << 20;
        res.set_content_provider(
            m->size, text ? "text/plain" : "application/zip",
            [m, link, piece](size_t offset, size_t length, httplib::DataSink& sink) {
                const size_t chunk = std::min(length, piece);
                link->take(chunk);
                return sink.write(static_cast<const char*>(m->data) + offset, chunk);
            });
    });
    // An update by ranges asks many of them on one connection.
    server.set_keep_alive_max_count(100000);
    server.set_keep_alive_timeout(30);
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "%s: cannot listen on 127.0.0.1\n", argv[0]);
        return 1;
    }
    std::printf("%d\n", port);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
