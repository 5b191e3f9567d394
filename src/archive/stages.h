#pragma once

#include "files.h"

#include <zlib.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

// The stages one entry's bytes go through on their way to its file: decryption and reading
// (the source), inflation, and the writer that checks the size and the CRC. On one thread they
// call each other; a Handoff between two of them puts the rest on a thread of its own, so that
// one entry runs at the speed of its slowest stage.
namespace archive {

// An entry refused with a result code (zipresult) by a stage.
struct Refusal {
    int16_t code;
};

class Stage {
public:
    virtual ~Stage() = default;
    // Where the giver may put its next bytes: the stage's own room, or an empty span when the
    // giver is to use its own buffer.
    virtual std::span<uint8_t> room() { return {}; }
    // The next n bytes (the stage may change them in place). Throws Refusal, or RuntimeError.
    virtual void take(uint8_t* data, size_t n) = 0;
    // No more bytes.
    virtual void end() = 0;
};

// Traditional PKWARE decryption, the keys kept in registers. Each byte's keys depend on the
// byte before, so one entry decrypts on one core: the loop keeps its critical path short (the
// multiplication of key 1 by the constant is taken off it).
class ZipCrypto {
public:
    static constexpr size_t HeaderSize = 12;
    explicit ZipCrypto(const QByteArray& password);
    void decrypt(uint8_t* p, size_t n);
    // The maker's side, for the publishing tool: plain bytes in, encrypted bytes out.
    void encrypt(uint8_t* p, size_t n);

private:
    void update(uint8_t c);
    uint32_t m_k0 = 0x12345678u, m_k1 = 0x23456789u, m_k2 = 0x34567890u;
};

// Writes the bytes into a new file, checking them against what the archive declares: never
// more than the declared size, and at the end that size and the CRC-32. Until it is done, the
// file is removed when the writer goes.
class Writer : public Stage {
public:
    struct Attributes {
        uint32_t mode = 0644;
        std::optional<platform::files::WriteFile::Owner> owner;
        std::optional<int64_t> modified;
    };
    // Files from this size on are put on disk here (the others are left to a flush of them
    // all, which costs less than one each).
    static constexpr uint64_t FlushedHere = 1u << 20;

    // startFlush: a small file is also started on its way to the disk when it is done.
    Writer(const QString& path, uint64_t size, uint32_t crc, const Attributes& attributes,
           bool startFlush = false);
    ~Writer() override;
    void take(uint8_t* data, size_t n) override;
    void end() override;
    bool done() const { return m_done; }

private:
    std::unique_ptr<platform::files::WriteFile> m_file;
    uint64_t m_size;
    uint32_t m_crc;
    Attributes m_attributes;
    uLong m_running;
    uint64_t m_written = 0;
    uint64_t m_flushStarted = 0;
    bool m_startFlush;
    bool m_done = false;
};

// Raw deflate into the next stage. The z_stream is the caller's, reset for each entry.
class Inflater : public Stage {
public:
    Inflater(z_stream& z, std::span<uint8_t> buffer, Stage& next)
        : m_z(z), m_own(buffer), m_next(next) {}
    void take(uint8_t* data, size_t n) override;
    void end() override;
    // The deflate stream has reached its end: whatever follows is not part of the entry.
    bool ended() const { return m_ended; }

private:
    z_stream& m_z;
    std::span<uint8_t> m_own;
    Stage& m_next;
    bool m_ended = false;
};

// A few buffers between a giver on one thread and the next stage on another: the giver fills
// a free one (room) and hands it over (take); run(), on the other thread, gives each to the
// next stage and frees it. A failure on either side stops both: the giver's calls throw
// Stopped, and run() returns.
class Handoff : public Stage {
public:
    struct Stopped {};
    Handoff(Stage& next, size_t buffers, size_t bufferSize);
    std::span<uint8_t> room() override;
    void take(uint8_t* data, size_t n) override;
    void end() override;
    // Stops both sides (the giver failed).
    void stop();
    // The next stage's side; its failure, if any, is kept for failure().
    void run();
    std::exception_ptr failure() const { return m_failure; }

private:
    Stage& m_next;
    std::vector<std::vector<uint8_t>> m_buffers;
    std::vector<size_t> m_sizes;
    size_t m_head = 0;  // next to fill
    size_t m_tail = 0;  // next to give
    size_t m_count = 0; // filled, not yet given
    bool m_ended = false;
    bool m_stopped = false;
    std::exception_ptr m_failure;
    std::mutex m_lock;
    std::condition_variable m_changed;
};

} // namespace archive
