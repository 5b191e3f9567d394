// A loopback file server for the benchmark: serves the files of one folder on 127.0.0.1 at a
// free port, which it prints on its first line. Files are streamed from a memory map, so the
// server adds little beside the copy into the socket and never holds a whole archive.
//
//   bench_serve DIR
//   bench_serve --free-port      prints a port that is free on 127.0.0.1 now (for tinyproxy)
#include <httplib.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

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

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR | --free-port\n", argv[0]);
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
        const bool text = file.extension() == ".txt";
        res.set_content_provider(m->size, text ? "text/plain" : "application/zip",
                                 [m](size_t offset, size_t length, httplib::DataSink& sink) {
                                     const size_t chunk = std::min<size_t>(length, 1 << 20);
                                     return sink.write(static_cast<const char*>(m->data) + offset,
                                                       chunk);
                                 });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "%s: cannot listen on 127.0.0.1\n", argv[0]);
        return 1;
    }
    std::printf("%d\n", port);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
