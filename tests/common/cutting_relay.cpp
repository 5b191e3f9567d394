/*
 * Passes bytes between clients and one loopback port, and can break off the server's side after a
 * set number of bytes. The constructor binds a free port and starts the accept loop, which opens a
 * connection to the target for a client, settles that pair's byte budget and hands both sockets to
 * a relay thread. The test's thread and the accept loop share the cut settings and the count under
 * a mutex. One byte written to a pipe ends the threads, which the destructor joins before it
 * closes the sockets.
 */
#include "cutting_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testpeer {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// Writes all of it; false when the peer is gone.
bool sendAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; the default SIGPIPE would
        // kill the test binary.
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

struct CuttingRelay::Impl {
    int target = 0;
    int listener = -1;
    int port = 0;
    // The byte is left unread in the pipe, so wake[0] stays readable for the threads that poll it.
    int wake[2] = {-1, -1}; // written once to stop every thread
    std::thread acceptor;

    mutable std::mutex mutex;
    std::vector<std::thread> relays;
    std::vector<int> sockets;
    // Read when a connection is accepted, while cutsLeft is above 0; a later change leaves open
    // connections as they are.
    qint64 cutBytes = -1;
    bool stall = false;
    int cutsLeft = 0;
    int accepted = 0;

    void relay(int client, int server, qint64 budget, bool stalls) {
        char buffer[64 * 1024];
        qint64 fromServer = 0;
        bool stalled = false; // the server is no longer read
        for (;;) {
            // Once stalled, no input is asked of the server, so its waiting data does not wake the
            // poll. The client is still read, and its close ends the loop.
            pollfd fds[3] = {{client, POLLIN, 0},
                             {server, short(stalled ? 0 : POLLIN), 0},
                             {wake[0], POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0 || fds[2].revents)
                break;
            if (fds[0].revents) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0 || !sendAll(server, buffer, n))
                    break;
            }
            if (fds[1].revents) {
                ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                // The read is trimmed to what the budget still allows: with 204800 bytes and three
                // full reads of 65536, the fourth passes at most 8192. A budget of -1 means no
                // limit.
                if (budget >= 0)
                    n = ssize_t(std::min<qint64>(n, budget - fromServer));
                if (!sendAll(client, buffer, n))
                    break;
                fromServer += n;
                if (budget >= 0 && fromServer >= budget) {
                    if (!stalls)
                        break;
                    stalled = true;
                }
            }
        }
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
    }

    void acceptLoop() {
        for (;;) {
            pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || fds[1].revents)
                return;
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0)
                continue;
            // The target is reached before the connection is counted, so a failed connect uses up
            // no cut.
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in address = loopback(target);
            if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&address),
                                        sizeof address) != 0) {
                ::close(client);
                if (server >= 0)
                    ::close(server);
                continue;
            }
            // Held to the end of the pass, so that the count, the cut taken and the settings
            // copied to the thread belong together.
            std::lock_guard lock(mutex);
            ++accepted;
            qint64 budget = -1;
            if (cutsLeft > 0) {
                --cutsLeft;
                budget = cutBytes;
            }
            sockets.push_back(client);
            sockets.push_back(server);
            relays.emplace_back([this, client, server, budget, stalls = stall] {
                relay(client, server, budget, stalls);
            });
        }
    }
};

CuttingRelay::CuttingRelay(int targetPort) : d(std::make_unique<Impl>()) {
    d->target = targetPort;
    if (::pipe(d->wake) != 0)
        throw std::runtime_error("pipe() failed");
    d->listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (d->listener < 0 ||
        ::bind(d->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(d->listener, 16) != 0 ||
        ::getsockname(d->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the relay cannot listen on 127.0.0.1");
    d->port = ntohs(address.sin_port);
    // Started last, since the loop reads the listener, the target and the pipe without a lock.
    d->acceptor = std::thread([impl = d.get()] { impl->acceptLoop(); });
}

CuttingRelay::~CuttingRelay() {
    const char stop = 1;
    [[maybe_unused]] const ssize_t n = ::write(d->wake[1], &stop, 1);
    // The acceptor goes first: after it, no relay thread or socket is added and both lists can be
    // walked without the mutex.
    d->acceptor.join();
    for (std::thread& t : d->relays)
        t.join();
    // Closed after the joins, so no relay can still be using a descriptor number that the system
    // may give out again.
    for (const int fd : d->sockets)
        ::close(fd);
    ::close(d->listener);
    ::close(d->wake[0]);
    ::close(d->wake[1]);
}

int CuttingRelay::port() const {
    return d->port;
}

void CuttingRelay::cutNext(qint64 bytes, int times) {
    std::lock_guard lock(d->mutex);
    d->cutBytes = bytes;
    d->stall = false;
    d->cutsLeft = times;
}

void CuttingRelay::stallNext(qint64 bytes, int times) {
    std::lock_guard lock(d->mutex);
    d->cutBytes = bytes;
    d->stall = true;
    d->cutsLeft = times;
}

int CuttingRelay::connections() const {
    std::lock_guard lock(d->mutex);
    return d->accepted;
}

} // namespace testpeer
