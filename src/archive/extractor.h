#pragma once

#include "archive_zip.h"
#include "stages.h"
#include "staging.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include <zlib.h>

namespace platform::files {
class ReadFile;
}

namespace archive {

// The entries' reader of one worker thread: the central directory is the listing's, shared;
// each entry's local header, encryption header and data are read here through the open file,
// many small entries at once (prefetch).
class Extractor {
public:
    // An entry this large may spread its stages over helper threads.
    static constexpr uint64_t PipelinedFrom = 4u << 20;

    Extractor(const platform::files::ReadFile& file, const std::optional<QByteArray>& password,
              LibzipReader& fallback);
    ~Extractor();
    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;

    // Reads the archive's bytes from `from` to `to` at once, for the entries that lie there.
    void prefetch(uint64_t from, uint64_t to);

    // Decrypts and inflates one file entry into target.path (created, must not exist), checking
    // its CRC and declared size; `helpers` more threads may run its stages meanwhile. Returns a
    // result code; raises RuntimeError when the file cannot be written (61 disk full, 75
    // otherwise) or the archive read. The file is removed on any failure. A set `stop` ends it
    // at the next chunk (Abandoned).
    int16_t extract(const Entry& entry, const StagedFile& target, const std::atomic<bool>* stop,
                    int helpers = 0);

    // Tries the password on an encrypted entry without extracting it: its header, then its
    // first bytes (all of them when the entry is small).
    int16_t checkPassword(const Entry& entry);

    // Decrypts and inflates one file entry into `out`, on this thread, for a reader that checks
    // the bytes itself (their size and CRC included) instead of writing them to a file. Returns
    // a result code, `out`'s Refusal included; raises RuntimeError when the archive cannot be
    // read.
    int16_t decode(const Entry& entry, Stage& out);

private:
    struct Data {
        uint64_t start = 0;
        uint64_t length = 0;
        std::optional<int64_t> modified; // from the local header's time fields
    };
    const uint8_t* bytes(uint64_t offset, size_t n);
    int16_t locate(const Entry& entry, bool wantTime, Data& data);
    int16_t checkHeader(const Entry& entry, Data& data, std::optional<ZipCrypto>& crypto);
    int16_t probe(const Entry& entry, const Data& data, ZipCrypto& crypto);
    void pump(Data data, ZipCrypto* crypto, Stage& first, const std::atomic<bool>* stop);
    void resetInflater();
    bool readsItself(const Entry& entry) const;
    static void reserve(std::vector<uint8_t>& buffer, uint64_t wanted);

    const platform::files::ReadFile& m_file;
    std::optional<QByteArray> m_password;
    LibzipReader& m_fallback;
    std::vector<uint8_t> m_window;
    uint64_t m_windowStart = 0;
    std::vector<uint8_t> m_scratch;
    std::vector<uint8_t> m_in;
    std::vector<uint8_t> m_out;
    z_stream m_z{};
    bool m_zReady = false;
};

} // namespace archive
