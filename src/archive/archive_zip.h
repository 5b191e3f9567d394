#pragma once

#include "central_directory.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct zip;

namespace platform::files {
class ReadFile;
}

// The entries of a PKWARE archive: what an extraction writes, from the central directory read
// once through the open file. Every reader of the archive sees the very bytes that were checked.
namespace archive {

class Stage;

// An entry of the listing: a few fixed-width numbers, its path in the listing's block of paths.
struct Entry {
    uint64_t localOffset = 0;
    uint64_t dataLimit = 0; // where the next entry's header or the central directory begins
    uint64_t compressedSize = 0;
    uint64_t size = 0; // uncompressed size declared by the archive
    // Seconds since 1970 UTC: from the central directory's time fields when exactTime, else
    // the DOS date and time as local time (the local header's time fields come before it).
    int64_t modified = 0;
    uint32_t index = 0; // position in the central directory
    uint32_t crc = 0;
    uint16_t compressionMethod = 0;
    uint16_t dosTime = 0; // local time, for the ZipCrypto password check
    Encryption encryption : 2 = Encryption::None;
    bool directory : 1 = false;
    bool exactTime : 1 = false;

    // Relative, "/"-separated, without "." or empty components; valid while its listing is.
    QStringView path() const { return QStringView(m_path, qsizetype(m_pathLength)); }
    bool encrypted() const { return encryption != Encryption::None; }
    // The permission bits, when the archive was made on Unix.
    std::optional<uint32_t> unixMode() const {
        return m_hasUnixMode ? std::optional<uint32_t>(m_unixMode) : std::nullopt;
    }

private:
    friend class ListingBuilder;
    uint16_t m_unixMode : 9 = 0;
    bool m_hasUnixMode : 1 = false;
    uint16_t m_pathLength = 0;
    const QChar* m_path = nullptr;
};

// The entries to extract, in archive order, each path once (a later entry of the same path
// wins), or the result code that refuses the archive before anything is written. The paths
// are in one block that the entries point into (shared by copies of the listing).
struct Listing {
    int16_t result = 0;
    std::vector<Entry> entries;
    uint64_t totalSize = 0;
    uint64_t directoryOffset = 0; // where the central directory begins
    QString paths;
};

// Lists and validates every entry of the archive read through this open file; any unsafe entry
// refuses the whole archive (Damaged). Raises RuntimeError 75 when the file cannot be read.
Listing readListing(const platform::files::ReadFile& file);

// Whether a "/"-separated entry name stays under the destination. Returns its clean relative
// form, or nullopt for an absolute name, a drive letter or a ".." component.
std::optional<QString> safeRelativePath(QStringView name);
// The same, appended to `out`: false (and `out` as it was) for an unsafe name.
bool appendRelativePath(QStringView name, QString& out);

// Whether the file at hostFile already holds what the archive's entry for this relative path
// (a Windows path under the destination, any case, "\\" or "/") would put there: same size and
// same CRC-32. False when the archive has no such entry or cannot be read. Needs no password:
// sizes and CRCs are stored in clear.
bool alreadyInstalled(std::shared_ptr<const platform::files::ReadFile> archive,
                      const QString& relativePath, const QString& hostFile);

// How much of an encrypted entry a password check decodes (all of a smaller one): a wrong
// password passes the encryption header's one-byte check once in 128, and only the bytes it
// decrypts tell.
constexpr uint64_t PasswordProbe = 64u << 10;

// libzip, for the entries the extraction does not read itself (compression methods other than
// stored and deflate, encryptions other than ZipCrypto). One handle, opened at its first use
// and shared by the workers one entry at a time.
class LibzipReader {
public:
    LibzipReader(std::shared_ptr<const platform::files::ReadFile> file,
                 std::optional<QByteArray> password);
    ~LibzipReader();
    LibzipReader(const LibzipReader&) = delete;
    LibzipReader& operator=(const LibzipReader&) = delete;

    // Tries the password on the entry without extracting it.
    int16_t checkPassword(const Entry& entry);
    // Decrypts and inflates the entry into `out`, which checks its size and CRC. A set `stop`
    // ends it at the next chunk (Abandoned).
    int16_t extract(const Entry& entry, Stage& out, const std::atomic<bool>* stop);

private:
    int16_t open();
    std::shared_ptr<const platform::files::ReadFile> m_file;
    std::optional<QByteArray> m_password;
    std::mutex m_lock;
    zip* m_zip = nullptr;
    int16_t m_opened = 1; // not tried yet
};

} // namespace archive
