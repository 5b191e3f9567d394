// majkrv-demo-server: serves a folder on 127.0.0.1 at a free port, for the demo and the
// end-to-end tests. It can throttle or stall the bodies it sends, to show a long download or a
// server that stops answering half-way.
//
//   majkrv-demo-server --root DIR [--port-file FILE] [--log FILE]
//                      [--slow BYTES_PER_SECOND] [--stall-after BYTES] [--only PATH]
//
// The port is printed on stdout (one line) and, with --port-file, written to FILE once the
// server listens. Every request is logged as one line "GET /path status bytes" on stderr and,
// with --log, appended to FILE. --slow and --stall-after apply to every path, or only to PATH.
// SIGINT or SIGTERM stop it.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

struct Options {
    fs::path root;
    fs::path portFile;
    fs::path logFile;
    size_t slowBytesPerSecond = 0; // 0: full speed
    long long stallAfter = -1;     // < 0: never stall
    std::string only;              // empty: throttling applies to every path
};

std::atomic<bool> stopping{false};
std::mutex logMutex;

[[noreturn]] void usage(const char* message) {
    std::cerr << "majkrv-demo-server: " << message << "\n"
              << "usage: majkrv-demo-server --root DIR [--port-file FILE] [--log FILE]\n"
              << "         [--slow BYTES_PER_SECOND] [--stall-after BYTES] [--only PATH]\n";
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(("missing value after " + arg).c_str());
            return argv[++i];
        };
        try {
            if (arg == "--root")
                o.root = value();
            else if (arg == "--port-file")
                o.portFile = value();
            else if (arg == "--log")
                o.logFile = value();
            else if (arg == "--slow")
                o.slowBytesPerSecond = std::stoul(value());
            else if (arg == "--stall-after")
                o.stallAfter = std::stoll(value());
            else if (arg == "--only")
                o.only = value();
            else
                usage(("unknown option " + arg).c_str());
        } catch (const std::logic_error&) {
            usage(("bad number for " + arg).c_str());
        }
    }
    if (o.root.empty())
        usage("--root is required");
    std::error_code ec;
    o.root = fs::canonical(o.root, ec);
    if (ec || !fs::is_directory(o.root))
        usage("--root must name an existing folder");
    return o;
}

void logLine(const Options& o, const std::string& line) {
    const std::lock_guard lock(logMutex);
    std::cerr << line << std::endl;
    if (!o.logFile.empty()) {
        std::ofstream out(o.logFile, std::ios::app);
        out << line << '\n';
    }
}

// The file a request path names, or empty when it lies outside the root or is no file.
fs::path fileFor(const Options& o, const std::string& requestPath) {
    const fs::path relative = fs::path(requestPath).relative_path();
    for (const auto& part : relative)
        if (part == "..")
            return {};
    std::error_code ec;
    const fs::path file = fs::weakly_canonical(o.root / relative, ec);
    if (ec || !fs::is_regular_file(file, ec))
        return {};
    const auto rel = file.lexically_relative(o.root);
    if (rel.empty() || *rel.begin() == "..")
        return {};
    return file;
}

std::string mimeFor(const fs::path& file) {
    const std::string ext = file.extension().string();
    if (ext == ".zip")
        return "application/zip";
    if (ext == ".html" || ext == ".htm")
        return "text/html; charset=windows-1252";
    if (ext == ".txt")
        return "text/plain; charset=windows-1252";
    return "application/octet-stream";
}

void writePortFile(const fs::path& file, int port) {
    // Written whole under a temporary name, so a reader never sees half a number.
    const fs::path tmp = file.string() + ".tmp";
    {
        std::ofstream out(tmp);
        out << port << '\n';
    }
    fs::rename(tmp, file);
}

void serve(const Options& o, const httplib::Request& req, httplib::Response& res) {
    const fs::path file = fileFor(o, req.path);
    if (file.empty()) {
        res.status = 404;
        res.set_content("Not found\n", "text/plain");
        logLine(o, req.method + " " + req.path + " 404 0");
        return;
    }
    auto body = std::make_shared<std::string>();
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream data;
        data << in.rdbuf();
        *body = data.str();
    }
    const bool throttled = o.only.empty() || o.only == req.path;
    logLine(o, req.method + " " + req.path + " 200 " + std::to_string(body->size()));
    if (!throttled || (o.slowBytesPerSecond == 0 && o.stallAfter < 0)) {
        res.set_content(*body, mimeFor(file));
        return;
    }

    const size_t bps = o.slowBytesPerSecond;
    const long long stallAfter = o.stallAfter;
    res.set_content_provider(body->size(), mimeFor(file),
                             [body, bps, stallAfter, &o, path = req.path](
                                 size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (stallAfter >= 0 && offset >= static_cast<size_t>(stallAfter)) {
                                     logLine(o, "stall " + path + " at " + std::to_string(offset));
                                     // Headers and part of the body are out: say nothing more until
                                     // told to stop.
                                     while (!stopping)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                     return false;
                                 }
                                 size_t n = length;
                                 if (bps > 0)
                                     n = std::min(n, std::max<size_t>(1, bps / 10));
                                 if (stallAfter >= 0)
                                     n = std::min(n, static_cast<size_t>(stallAfter) - offset);
                                 if (bps > 0)
                                     std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                 return !stopping && sink.write(body->data() + offset, n);
                             });
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);

    // Signals are taken by sigwait below, never by a handler in the middle of the server.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    httplib::Server server;
    server.set_keep_alive_max_count(1);
    server.Get(R"(/.*)",
               [&o](const httplib::Request& req, httplib::Response& res) { serve(o, req, res); });

    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "majkrv-demo-server: cannot listen on 127.0.0.1\n";
        return 1;
    }
    std::cout << port << std::endl;
    if (!o.portFile.empty())
        writePortFile(o.portFile, port);

    std::thread listener([&server] { server.listen_after_bind(); });
    int received = 0;
    sigwait(&signals, &received);
    stopping = true;
    server.stop();
    listener.join();
    return 0;
}
