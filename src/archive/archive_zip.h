#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QFile;
struct zip;
struct zip_file;

namespace platform::files {
class ReadFile;
}

// Reading a PKWARE archive with libzip. One ZipReader is one libzip handle and must stay on one
// thread; extracting on several threads means one reader per thread over the same open file,
// which each reads at its own offsets: every reader sees the very bytes that were checked.
namespace archive {

struct Entry {
    uint64_t index = 0; // libzip index
    QString path;       // relative, "/"-separated, without "." or empty components
    bool directory = false;
    uint64_t size = 0; // uncompressed size declared by the archive
    bool encrypted = false;
    // For the ZipCrypto path of extract: how the entry is stored.
    uint16_t compressionMethod = 0;
    uint16_t encryptionMethod = 0;
    uint64_t compressedSize = 0;
    uint32_t crc = 0;
    QDateTime modified;               // invalid when the archive stores none
    std::optional<uint32_t> unixMode; // permission bits, when the archive was made on Unix
};

// The entries to extract, in archive order, each path once (a later entry of the same path
// wins), or the result code that refuses the archive before anything is written.
struct Listing {
    int16_t result = 0;
    std::vector<Entry> entries;
    uint64_t totalSize = 0;
};

// Whether a "/"-separated entry name stays under the destination. Returns its clean relative
// form, or nullopt for an absolute name, a drive letter or a ".." component.
std::optional<QString> safeRelativePath(QString name);

// Whether the file at hostFile already holds what the archive's entry for this relative path
// (a Windows path under the destination, any case, "\\" or "/") would put there: same size and
// same CRC-32. False when the archive has no such entry or cannot be read. Needs no password:
// sizes and CRCs are stored in clear.
bool alreadyInstalled(std::shared_ptr<const platform::files::ReadFile> archive,
                      const QString& relativePath, const QString& hostFile);

class ZipReader {
public:
    ZipReader() = default;
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Opens the archive with the password bytes (none: entries must be plain). Returns a result
    // code; raises RuntimeError when the file cannot be read at all.
    int16_t open(std::shared_ptr<const platform::files::ReadFile> file,
                 const std::optional<QByteArray>& password);

    // Lists and validates every entry; any unsafe entry refuses the whole archive (Damaged).
    Listing list();

    // Tries the password on every encrypted entry without extracting: a refused password is
    // known before anything is written.
    int16_t checkPassword(const std::vector<Entry>& entries);

    // Decrypts and inflates one file entry into hostFile (created, must not exist), checking its
    // CRC and declared size. Raises RuntimeError when hostFile cannot be written (61 disk full,
    // 75 otherwise). hostFile is removed again on any failure. A set `stop` ends it at the next
    // chunk (Abandoned).
    int16_t extract(const Entry& entry, const QString& hostFile,
                    const std::atomic<bool>* stop = nullptr);

private:
    int16_t finish(const Entry& entry, QFile& out);
    int16_t extractZipCrypto(const Entry& entry, zip_file* source, QFile& out,
                             std::vector<char>& buffer, const std::atomic<bool>* stop);

    zip* m_zip = nullptr;
    std::shared_ptr<const platform::files::ReadFile> m_file;
    std::optional<QByteArray> m_password;

    QDateTime modificationTime(uint64_t index) const;
};

} // namespace archive
