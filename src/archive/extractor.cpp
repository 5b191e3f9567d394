#include "extractor.h"

#include "files.h"
#include "little_endian.h"
#include "result_codes.h"
#include "runtime_error.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

namespace archive {

namespace {

constexpr uint32_t LocalMagic = 0x04034b50;
constexpr size_t LocalSize = 30;
constexpr size_t ChunkSize = 256 * 1024;
constexpr size_t MinBuffer = 16 * 1024;
constexpr size_t HandoffBuffers = 4;
constexpr uint16_t Stored = 0;
constexpr uint16_t Deflated = 8;

bool isStopped(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Handoff::Stopped&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

Extractor::Extractor(const platform::files::ReadFile& file,
                     const std::optional<QByteArray>& password, LibzipReader& fallback)
    : m_file(file), m_password(password), m_fallback(fallback) {}

// The buffers grow with the entries, up to a chunk: a worker of small files keeps small ones.
void Extractor::reserve(std::vector<uint8_t>& buffer, uint64_t wanted) {
    const size_t size = size_t(std::clamp<uint64_t>(wanted, MinBuffer, ChunkSize));
    if (buffer.size() < size)
        buffer.resize(size);
}

Extractor::~Extractor() {
    if (m_zReady)
        inflateEnd(&m_z);
}

void Extractor::prefetch(uint64_t from, uint64_t to) {
    to = std::min(to, m_file.size());
    m_window.resize(size_t(to > from ? to - from : 0));
    m_windowStart = from;
    if (!m_file.readExactly(from, m_window.data(), m_window.size()))
        m_window.clear();
}

const uint8_t* Extractor::bytes(uint64_t offset, size_t n) {
    if (offset >= m_windowStart && offset - m_windowStart <= m_window.size() &&
        n <= m_window.size() - (offset - m_windowStart))
        return m_window.data() + (offset - m_windowStart);
    m_scratch.resize(n);
    return m_file.readExactly(offset, m_scratch.data(), n) ? m_scratch.data() : nullptr;
}

int16_t Extractor::locate(const Entry& entry, bool wantTime, Data& data) {
    const uint8_t* h = bytes(entry.localOffset, LocalSize);
    if (!h || le32(h) != LocalMagic)
        return zipresult::Damaged;
    const size_t nameLength = le16(h + 26), extraLength = le16(h + 28);
    data.start = entry.localOffset + LocalSize + nameLength + extraLength;
    data.length = entry.compressedSize;
    if (data.start > m_file.size() || data.length > m_file.size() - data.start)
        return zipresult::Damaged;
    if (wantTime && extraLength > 0) {
        if (const uint8_t* extra = bytes(entry.localOffset + LocalSize + nameLength, extraLength))
            data.modified = timeInExtraFields(extra, extraLength);
    }
    return zipresult::Ok;
}

bool Extractor::readsItself(const Entry& entry) const {
    return (entry.compressionMethod == Stored || entry.compressionMethod == Deflated) &&
           (entry.encryption == Encryption::None ||
            (entry.encryption == Encryption::ZipCrypto && m_password));
}

// The 12 bytes before an encrypted entry's data: the password is right when the last of them,
// decrypted, is the CRC's high byte or (Info-ZIP's way) the DOS time's.
int16_t Extractor::checkHeader(const Entry& entry, Data& data, std::optional<ZipCrypto>& crypto) {
    if (entry.encryption != Encryption::ZipCrypto)
        return zipresult::Ok;
    if (data.length < ZipCrypto::HeaderSize)
        return zipresult::Damaged;
    uint8_t header[ZipCrypto::HeaderSize];
    const uint8_t* raw = bytes(data.start, ZipCrypto::HeaderSize);
    if (!raw)
        return zipresult::Damaged;
    std::memcpy(header, raw, sizeof(header));
    crypto.emplace(*m_password);
    crypto->decrypt(header, sizeof(header));
    const uint8_t check = header[ZipCrypto::HeaderSize - 1];
    if (check != uint8_t(entry.crc >> 24) && check != uint8_t(entry.dosTime >> 8))
        return zipresult::WrongPassword;
    data.start += ZipCrypto::HeaderSize;
    data.length -= ZipCrypto::HeaderSize;
    return zipresult::Ok;
}

int16_t Extractor::checkPassword(const Entry& entry) {
    if (entry.encryption == Encryption::ZipCrypto && !m_password)
        return zipresult::WrongPassword;
    if (!readsItself(entry))
        return m_fallback.checkPassword(entry);
    Data data;
    std::optional<ZipCrypto> crypto;
    if (const int16_t located = locate(entry, false, data); located != zipresult::Ok)
        return located;
    if (const int16_t checked = checkHeader(entry, data, crypto);
        checked != zipresult::Ok || !crypto)
        return checked;
    return probe(entry, data, *crypto);
}

// What a wrong password that passed the header decrypts does not inflate, or not to the entry's
// size and CRC; decoding the first bytes tells before anything is written. A stream that ends
// within them is judged whole, whatever the entry's size: garbage often ends early. Bytes that
// decode to more than the entry declares are left to the extraction, which refuses them as
// damaged; a large stored entry can tell only at its end.
int16_t Extractor::probe(const Entry& entry, const Data& data, ZipCrypto& crypto) {
    const bool whole = data.length <= PasswordProbe;
    if (!whole && entry.compressionMethod == Stored)
        return zipresult::Ok;
    std::vector<uint8_t> in(size_t(std::min(data.length, PasswordProbe)));
    if (!m_file.readExactly(data.start, in.data(), in.size()))
        return zipresult::Damaged;
    crypto.decrypt(in.data(), in.size());

    struct Sample : Stage {
        struct Oversized {};
        uint64_t size;
        uint64_t taken = 0;
        uLong crc = crc32(0, nullptr, 0);
        explicit Sample(uint64_t declared) : size(declared) {}
        void take(uint8_t* p, size_t n) override {
            if (n > size - taken)
                throw Oversized{};
            crc = crc32_z(crc, p, n);
            taken += n;
        }
        void end() override {}
    } sample(entry.size);
    bool complete = whole;
    try {
        if (entry.compressionMethod == Deflated) {
            resetInflater();
            std::vector<uint8_t> out(MinBuffer);
            Inflater inflater(m_z, std::span<uint8_t>(out), sample);
            inflater.take(in.data(), in.size());
            if (whole)
                inflater.end();
            complete = inflater.ended();
        } else {
            sample.take(in.data(), in.size());
        }
    } catch (const Refusal&) {
        return zipresult::WrongPassword;
    } catch (const Sample::Oversized&) {
        return zipresult::Ok;
    }
    if (!complete)
        return zipresult::Ok;
    if (whole)
        return sample.taken == entry.size && uint32_t(sample.crc) != entry.crc
                   ? zipresult::WrongPassword
                   : zipresult::Ok;
    // Not all of the entry's bytes were read, and its stream is over already.
    return sample.taken != entry.size || uint32_t(sample.crc) != entry.crc
               ? zipresult::WrongPassword
               : zipresult::Ok;
}

void Extractor::resetInflater() {
    if (!m_zReady) {
        if (inflateInit2(&m_z, -MAX_WBITS) != Z_OK)
            platform::raise(platform::err::OutOfMemory);
        m_zReady = true;
    } else {
        inflateReset(&m_z);
    }
}

// The source: reads the entry's bytes, decrypts them, and gives them to the first stage, in
// the room that stage offers when it has one (no copy then).
void Extractor::pump(Data data, ZipCrypto* crypto, Stage& first, const std::atomic<bool>* stop) {
    uint64_t pos = data.start;
    for (uint64_t left = data.length; left > 0;) {
        if (stop && *stop)
            throw Refusal{zipresult::Abandoned};
        std::span<uint8_t> room = first.room();
        uint8_t* p;
        size_t n;
        const bool inWindow =
            pos >= m_windowStart && pos - m_windowStart < m_window.size() && room.empty();
        if (inWindow && !crypto) {
            n = size_t(std::min<uint64_t>(left, m_window.size() - (pos - m_windowStart)));
            p = m_window.data() + (pos - m_windowStart);
        } else {
            if (room.empty())
                room = m_in;
            n = size_t(std::min<uint64_t>(left, room.size()));
            if (inWindow)
                n = size_t(std::min<uint64_t>(n, m_window.size() - (pos - m_windowStart)));
            p = room.data();
            if (const uint8_t* from = inWindow ? bytes(pos, n) : nullptr)
                std::memcpy(p, from, n);
            else if (!m_file.readExactly(pos, p, n))
                throw Refusal{zipresult::Damaged};
        }
        if (crypto)
            crypto->decrypt(p, n);
        first.take(p, n);
        pos += n;
        left -= n;
    }
    first.end();
}

int16_t Extractor::decode(const Entry& entry, Stage& out) {
    if (!readsItself(entry)) {
        if (entry.encryption == Encryption::ZipCrypto && !m_password)
            return zipresult::WrongPassword;
        return m_fallback.extract(entry, out, nullptr);
    }
    Data data;
    std::optional<ZipCrypto> crypto;
    if (const int16_t located = locate(entry, false, data); located != zipresult::Ok)
        return located;
    if (const int16_t checked = checkHeader(entry, data, crypto); checked != zipresult::Ok)
        return checked;
    reserve(m_in, data.length);
    try {
        if (entry.compressionMethod == Deflated) {
            reserve(m_out, entry.size);
            resetInflater();
            Inflater inflater(m_z, std::span<uint8_t>(m_out), out);
            pump(data, crypto ? &*crypto : nullptr, inflater, nullptr);
        } else {
            pump(data, crypto ? &*crypto : nullptr, out, nullptr);
        }
    } catch (const Refusal& refusal) {
        return refusal.code;
    }
    return zipresult::Ok;
}

int16_t Extractor::extract(const Entry& entry, const StagedFile& target,
                           const std::atomic<bool>* stop, int helpers) {
    const bool itself = readsItself(entry);
    Data data;
    std::optional<ZipCrypto> crypto;
    if (itself) {
        if (const int16_t located = locate(entry, !entry.exactTime, data); located != zipresult::Ok)
            return located;
        if (const int16_t checked = checkHeader(entry, data, crypto); checked != zipresult::Ok)
            return checked;
    } else if (entry.encryption == Encryption::ZipCrypto && !m_password) {
        return zipresult::WrongPassword;
    } else if (!entry.exactTime) {
        locate(entry, true, data); // for its time only: libzip finds the data itself
    }

    Writer::Attributes attributes;
    attributes.mode = target.mode;
    attributes.owner = target.owner;
    attributes.modified = !entry.exactTime && data.modified ? *data.modified : entry.modified;
    Writer writer(target.path, entry.size, entry.crc, attributes, target.startFlush);
    if (!itself) {
        const int16_t code = m_fallback.extract(entry, writer, stop);
        return code == zipresult::Ok && !writer.done() ? zipresult::Damaged : code;
    }

    const bool deflated = entry.compressionMethod == Deflated;
    reserve(m_in, data.length);
    if (deflated)
        reserve(m_out, entry.size);
    if (deflated)
        resetInflater();
    if (entry.compressedSize < PipelinedFrom)
        helpers = 0;

    // The chain, from the writer up: [source] -> (inflater) -> writer, with a handoff where a
    // helper thread takes over. With one helper, the heavier half goes to it: decryption
    // stays with the source, inflation of plain data too.
    std::vector<std::unique_ptr<Stage>> stages;
    std::vector<Handoff*> handoffs; // upstream first
    Stage* first = &writer;
    auto handOff = [&](Stage& next) -> Stage& {
        auto h = std::make_unique<Handoff>(next, HandoffBuffers, ChunkSize);
        handoffs.insert(handoffs.begin(), h.get());
        stages.push_back(std::move(h));
        return *stages.back();
    };
    if (deflated) {
        const bool writerApart = helpers >= 2 || (helpers == 1 && !crypto);
        Stage& afterInflate = writerApart ? handOff(writer) : writer;
        stages.push_back(std::make_unique<Inflater>(m_z, std::span<uint8_t>(m_out), afterInflate));
        first = stages.back().get();
        if (helpers >= 2 || (helpers == 1 && crypto))
            first = &handOff(*first);
    } else if (helpers >= 1) {
        first = &handOff(writer);
    }

    std::vector<std::thread> threads;
    for (Handoff* h : handoffs)
        threads.emplace_back([h] { h->run(); });
    std::exception_ptr sourceFailure;
    try {
        pump(data, crypto ? &*crypto : nullptr, *first, stop);
    } catch (...) {
        sourceFailure = std::current_exception();
        for (Handoff* h : handoffs)
            h->stop();
    }
    // A stage that failed stops the ones after it, which may be waiting for its bytes.
    for (size_t i = 0; i < threads.size(); ++i) {
        threads[i].join();
        if (handoffs[i]->failure())
            for (size_t j = i + 1; j < handoffs.size(); ++j)
                handoffs[j]->stop();
    }
    // The cause: the stage nearest the file that failed of itself, else the source.
    std::vector<std::exception_ptr> failures;
    for (auto it = handoffs.rbegin(); it != handoffs.rend(); ++it)
        failures.push_back((*it)->failure());
    failures.push_back(sourceFailure);
    for (const std::exception_ptr& failure : failures) {
        if (!failure || isStopped(failure))
            continue;
        try {
            std::rethrow_exception(failure);
        } catch (const Refusal& refusal) {
            return refusal.code;
        }
    }
    return writer.done() ? zipresult::Ok : zipresult::Damaged;
}

} // namespace archive
