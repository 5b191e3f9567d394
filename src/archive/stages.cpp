#include "stages.h"

#include "result_codes.h"
#include "runtime_error.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cstring>

namespace archive {

namespace {
// While a large file is written, the disk gets its bytes every so often rather than all at
// the end.
constexpr uint64_t FlushStep = 8u << 20;
constexpr uint32_t Multiplier = 134775813u;
} // namespace

ZipCrypto::ZipCrypto(const QByteArray& password) {
    for (const char c : password)
        update(uint8_t(c));
}

void ZipCrypto::update(uint8_t c) {
    const z_crc_t* table = get_crc_table();
    m_k0 = uint32_t(table[(m_k0 ^ c) & 0xff]) ^ (m_k0 >> 8);
    m_k1 = (m_k1 + (m_k0 & 0xff)) * Multiplier + 1;
    m_k2 = uint32_t(table[(m_k2 ^ (m_k1 >> 24)) & 0xff]) ^ (m_k2 >> 8);
}

void ZipCrypto::decrypt(uint8_t* p, size_t n) {
    const z_crc_t* table = get_crc_table();
    uint32_t k0 = m_k0, k1 = m_k1, k2 = m_k2;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t t = (k2 | 2) & 0xffff;
        const uint32_t key = (t * (t ^ 1)) >> 8;
        const uint32_t mixed = k0 ^ p[i]; // k0 ^ clear byte, once the key is xored in
        p[i] = uint8_t(p[i] ^ key);
        const uint32_t k1Next = k1 * Multiplier + 1; // (k1 + b) * M + 1 = k1 * M + 1 + b * M
        k0 = uint32_t(table[(mixed ^ key) & 0xff]) ^ (k0 >> 8);
        k1 = k1Next + (k0 & 0xff) * Multiplier;
        k2 = uint32_t(table[(k2 ^ (k1 >> 24)) & 0xff]) ^ (k2 >> 8);
    }
    m_k0 = k0;
    m_k1 = k1;
    m_k2 = k2;
}

void ZipCrypto::encrypt(uint8_t* p, size_t n) {
    const z_crc_t* table = get_crc_table();
    uint32_t k0 = m_k0, k1 = m_k1, k2 = m_k2;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t t = (k2 | 2) & 0xffff;
        const uint8_t clear = p[i];
        p[i] = uint8_t(clear ^ ((t * (t ^ 1)) >> 8));
        const uint32_t k1Next = k1 * Multiplier + 1;
        k0 = uint32_t(table[(k0 ^ clear) & 0xff]) ^ (k0 >> 8);
        k1 = k1Next + (k0 & 0xff) * Multiplier;
        k2 = uint32_t(table[(k2 ^ (k1 >> 24)) & 0xff]) ^ (k2 >> 8);
    }
    m_k0 = k0;
    m_k1 = k1;
    m_k2 = k2;
}

Writer::Writer(const QString& path, uint64_t size, uint32_t crc, const Attributes& attributes,
               bool startFlush)
    : m_file(platform::files::WriteFile::create(path)), m_size(size), m_crc(crc),
      m_attributes(attributes), m_running(crc32(0, nullptr, 0)), m_startFlush(startFlush) {}

Writer::~Writer() {
    if (m_done || !m_file)
        return;
    const QString path = m_file->path();
    m_file.reset();
    QFile::remove(path);
}

void Writer::take(uint8_t* data, size_t n) {
    // More data than declared: a forged size (a bomb) rather than an update.
    if (n > m_size - m_written)
        throw Refusal{zipresult::Damaged};
    m_running = crc32_z(m_running, data, n);
    m_file->write(data, n);
    m_written += n;
    if (m_written - m_flushStarted >= FlushStep) {
        m_file->startFlush();
        m_flushStarted = m_written;
    }
}

void Writer::end() {
    if (m_written != m_size || uint32_t(m_running) != m_crc)
        throw Refusal{zipresult::Damaged};
    m_file->setAttributes(m_attributes.mode, m_attributes.owner, m_attributes.modified);
    // A large file is put on disk by the worker that wrote it, while the others go on. A small
    // one is left to the one flush of them all (makeDurable), started on its way there first
    // only when asked: the start costs the kernel more than the writing itself.
    if (m_size >= FlushedHere)
        m_file->flush();
    else if (m_startFlush)
        m_file->startFlush();
    m_file->close();
    m_done = true;
}

void Inflater::take(uint8_t* data, size_t n) {
    m_z.next_in = data;
    m_z.avail_in = uInt(n);
    // What follows the end of the stream is not part of the file.
    while (m_z.avail_in > 0 && !m_ended) {
        std::span<uint8_t> out = m_next.room();
        if (out.empty())
            out = m_own;
        m_z.next_out = out.data();
        m_z.avail_out = uInt(out.size());
        const int r = inflate(&m_z, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END)
            throw Refusal{zipresult::Damaged};
        m_ended = r == Z_STREAM_END;
        const size_t produced = out.size() - m_z.avail_out;
        if (produced > 0)
            m_next.take(out.data(), produced);
    }
}

void Inflater::end() {
    if (!m_ended)
        throw Refusal{zipresult::Damaged};
    m_next.end();
}

Handoff::Handoff(Stage& next, size_t buffers, size_t bufferSize)
    : m_next(next), m_buffers(buffers, std::vector<uint8_t>(bufferSize)), m_sizes(buffers, 0) {}

std::span<uint8_t> Handoff::room() {
    std::unique_lock guard(m_lock);
    m_changed.wait(guard, [&] { return m_stopped || m_count < m_buffers.size(); });
    if (m_stopped)
        throw Stopped{};
    return m_buffers[m_head];
}

void Handoff::take(uint8_t* data, size_t n) {
    while (n > 0) {
        const std::span<uint8_t> free = room();
        const size_t part = std::min(n, free.size());
        if (data != free.data())
            std::memcpy(free.data(), data, part);
        {
            std::lock_guard guard(m_lock);
            m_sizes[m_head] = part;
            m_head = (m_head + 1) % m_buffers.size();
            ++m_count;
        }
        m_changed.notify_all();
        data += part;
        n -= part;
    }
}

void Handoff::end() {
    {
        std::lock_guard guard(m_lock);
        if (m_stopped)
            throw Stopped{};
        m_ended = true;
    }
    m_changed.notify_all();
}

void Handoff::stop() {
    {
        std::lock_guard guard(m_lock);
        m_stopped = true;
    }
    m_changed.notify_all();
}

void Handoff::run() {
    try {
        for (;;) {
            size_t slot, size;
            {
                std::unique_lock guard(m_lock);
                m_changed.wait(guard, [&] { return m_stopped || m_count > 0 || m_ended; });
                if (m_stopped)
                    return;
                if (m_count == 0) {
                    guard.unlock();
                    m_next.end();
                    return;
                }
                slot = m_tail;
                size = m_sizes[slot];
            }
            m_next.take(m_buffers[slot].data(), size);
            {
                std::lock_guard guard(m_lock);
                m_tail = (m_tail + 1) % m_buffers.size();
                --m_count;
            }
            m_changed.notify_all();
        }
    } catch (...) {
        m_failure = std::current_exception();
        stop();
    }
}

} // namespace archive
