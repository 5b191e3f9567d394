#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::files {
class ReadFile;
}

// The central directory of a PKWARE archive, read once from the open file and shared by every
// worker of an extraction. Names are decoded, and what makes an archive unreadable is refused,
// as libzip does, so that an archive reads the same whichever reads it.
namespace archive {

enum class Encryption : uint8_t { None, ZipCrypto, Aes, Unknown };

// One entry as the central directory declares it; its name is told beside it.
struct DirectoryEntry {
    uint8_t system = 0; // the system that made it (3: Unix)
    uint16_t flags = 0;
    uint16_t method = 0; // compression method; under AES, the one inside the encryption
    Encryption encryption = Encryption::None;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t localOffset = 0;
    uint32_t externalAttributes = 0;
    std::optional<int64_t> modified; // from its NTFS or Unix time field, seconds since 1970 UTC
};

// Takes the entries of a central directory one by one, as it is read, so that nothing of the
// whole directory need be held but what the visitor keeps.
class DirectoryVisitor {
public:
    virtual ~DirectoryVisitor() = default;
    // Before the first entry: how many the directory declares, and where it begins (the end
    // of the entries' data).
    virtual void begin(uint64_t count, uint64_t offset) = 0;
    // One entry, with its name (UTF-8 when flagged or given by a Unicode path field, else as
    // guessed) and the name's bytes as the directory holds them; both valid during the call.
    virtual void entry(const DirectoryEntry& entry, QStringView name, QByteArrayView stored) = 0;
};

// Reads the central directory through the open file, each entry to the visitor in order.
// Returns a zipresult code; a refused directory may have given the visitor some of its
// entries. Raises RuntimeError 75 when the file cannot be read.
int16_t readDirectory(const platform::files::ReadFile& file, DirectoryVisitor& visitor);

// The whole central directory, names in two blocks (decoded, and as stored).
struct Directory {
    int16_t result = 0; // a zipresult code
    std::vector<DirectoryEntry> entries;
    uint64_t offset = 0; // where the central directory begins: the end of the entries' data

    QStringView name(size_t n) const;
    QByteArrayView storedName(size_t n) const;

    QString names;
    QByteArray storedNames;
    std::vector<std::pair<qsizetype, qsizetype>> nameStarts; // in names, in storedNames
};

// Reads the whole central directory through the open file. Raises RuntimeError 75 when the
// file cannot be read.
Directory readDirectory(const platform::files::ReadFile& file);

// The modification time in a list of extra fields: an NTFS field's, else a Unix extended
// timestamp's. nullopt when there is none, or when the list is not well formed.
std::optional<int64_t> timeInExtraFields(const uint8_t* extra, size_t length);

// DOS dates and times (local time) to seconds since 1970 UTC, as mktime reads them, with one
// conversion per hour of the calendar rather than one per entry: mktime takes the C library's
// time zone lock. One object per thread.
class LocalTimes {
public:
    int64_t seconds(uint16_t dosDate, uint16_t dosTime);

private:
    std::unordered_map<uint32_t, std::optional<int64_t>> m_hourStart;
};

} // namespace archive
