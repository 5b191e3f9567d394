/*
 * Locates and decodes a ZIP central directory through an open file, and turns DOS timestamps into
 * seconds since 1970. The visitor form of readDirectory scans backwards for the end record, lets
 * endAt check it and follow ZIP64, then has readEntry decode the entries one after another and
 * passes them to the visitor. The other form collects them into a Directory, with the names packed
 * in two blocks. The parsing goes through Cursor, whose pointers last only until its next call, so
 * values are copied out before the cursor moves. Problems come back as result codes, and the first
 * bad entry ends the walk.
 */
#include "central_directory.h"

#include "files.h"
#include "little_endian.h"
#include "result_codes.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace archive {

namespace {

// Signatures as le32 reads them: the bytes "PK" 1 2 in the file give 0x02014b50.
constexpr uint32_t CentralMagic = 0x02014b50;
constexpr uint32_t EndMagic = 0x06054b50;
constexpr uint32_t End64Magic = 0x06064b50;
constexpr uint32_t End64LocatorMagic = 0x07064b50;
// These sizes cover only the fixed parts of the records; names, extra fields and comments follow
// them and are bounds-checked separately.
constexpr size_t EndSize = 22;
constexpr size_t End64Size = 56;
constexpr size_t End64LocatorSize = 20;
constexpr size_t CentralSize = 46;
constexpr size_t MaxComment = 0xffff;

constexpr uint16_t FlagEncrypted = 1u << 0;
constexpr uint16_t FlagStrongEncryption = 1u << 6;
constexpr uint16_t FlagUtf8 = 1u << 11;
// Not a real compression method: it marks an AES entry, whose true method is in the ExtraAes
// field. readEntry swaps it in.
constexpr uint16_t MethodAes = 99;

constexpr uint16_t ExtraZip64 = 0x0001;
constexpr uint16_t ExtraNtfs = 0x000a;
constexpr uint16_t ExtraTimestamp = 0x5455;
constexpr uint16_t ExtraUnicodePath = 0x7075;
constexpr uint16_t ExtraAes = 0x9901;

// Reads a span of the file through a buffer that moves forward with it.
class Cursor {
public:
    // Keeps a reference, so the file must outlive the cursor. `end` is exclusive and may lie
    // before the end of the file, which fences a parser into one region.
    Cursor(const platform::files::ReadFile& file, uint64_t end) : m_file(file), m_end(end) {}

    // n bytes at offset, or null when they are not all in the file before end.
    const uint8_t* at(uint64_t offset, size_t n) {
        // Written as a subtraction because offset + n could wrap around for offsets taken from the
        // archive. Once this passes, the sums below cannot exceed m_end.
        if (offset > m_end || n > m_end - offset)
            return nullptr;
        // A request outside the buffered window, before or after it, refills the buffer from
        // `offset`. Pointers returned earlier are then dead.
        if (offset < m_start || offset + n > m_start + m_buffer.size()) {
            // Reads a full window when it can, more when n is larger, and never past the end: n =
            // 46 with 100 bytes left reads 100.
            const size_t length = size_t(std::min<uint64_t>(std::max(n, Window), m_end - offset));
            m_buffer.resize(length);
            if (!m_file.readExactly(offset, m_buffer.data(), length))
                return nullptr; // shorter than when it was opened
            m_start = offset;
        }
        return m_buffer.data() + (offset - m_start);
    }

private:
    static constexpr size_t Window = 1u << 20;
    const platform::files::ReadFile& m_file;
    uint64_t m_end;
    uint64_t m_start = 0;
    std::vector<uint8_t> m_buffer;
};

// Name encodings as libzip tells them apart.
enum class Encoding { Ascii, Utf8, Cp437 };

// Checks bit patterns only. Plain text, including an empty name, is Ascii; well-formed multi-byte
// sequences make it Utf8; one byte that fits neither, such as a control character or a stray 0x82,
// makes the whole name Cp437.
Encoding guessEncoding(const uint8_t* s, size_t n) {
    Encoding found = Encoding::Ascii;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = s[i];
        if ((c > 31 && c < 128) || c == '\r' || c == '\n' || c == '\t')
            continue;
        found = Encoding::Utf8;
        size_t more;
        if ((c & 0xe0) == 0xc0)
            more = 1;
        else if ((c & 0xf0) == 0xe0)
            more = 2;
        else if ((c & 0xf8) == 0xf0)
            more = 3;
        else
            return Encoding::Cp437;
        // The sequence would run past the end: a lead byte 0xC3 as the last byte has i + 1 == n.
        if (i + more >= n)
            return Encoding::Cp437;
        for (size_t j = 1; j <= more; ++j)
            if ((s[i + j] & 0xc0) != 0x80)
                return Encoding::Cp437;
        // Skips the continuation bytes; the loop's own step passes the lead byte.
        i += more;
    }
    return found;
}

// The DOS code page, as libzip maps it.
constexpr char16_t Cp437[256] = {
    0x2007, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0};

// One byte gives exactly one UTF-16 unit, so the length is known before decoding.
QString fromCp437(const uint8_t* s, size_t n) {
    QString text(qsizetype(n), Qt::Uninitialized);
    for (size_t i = 0; i < n; ++i)
        text[qsizetype(i)] = QChar(Cp437[s[i]]);
    return text;
}

QString utf8(const uint8_t* s, size_t n) {
    return QString::fromUtf8(reinterpret_cast<const char*>(s), qsizetype(n));
}

// An extra field list: whether it is well formed, and its first field of an id.
struct ExtraFields {
    // Borrowed: in readEntry this points into the cursor's buffer, so the fields must be used
    // before the cursor is asked for anything else.
    const uint8_t* data;
    size_t length;

    // A field is a two-byte id, a two-byte size and that many bytes. pos never passes length, so
    // length - pos cannot wrap. With length 11 and a first field of size 5, pos becomes 9 and the
    // last two bytes must be zero.
    bool wellFormed() const {
        size_t pos = 0;
        while (length - pos >= 4) {
            const size_t size = le16(data + pos + 2);
            if (size > length - pos - 4)
                return false;
            pos += 4 + size;
        }
        // Up to three bytes of zeros after the last field (the padding that aligns data).
        for (; pos < length; ++pos)
            if (data[pos] != 0)
                return false;
        return true;
    }
    // Returns the field's body, past its four-byte header. `size` is set only on a hit, so callers
    // must test the pointer before they use it; a field of size 0 still gives a non-null pointer.
    const uint8_t* find(uint16_t id, size_t& size) const {
        for (size_t pos = 0; length - pos >= 4;) {
            const size_t n = le16(data + pos + 2);
            if (n > length - pos - 4)
                return nullptr;
            if (le16(data + pos) == id) {
                size = n;
                return data + pos + 4;
            }
            pos += 4 + n;
        }
        return nullptr;
    }
};

// Prefers the NTFS field and falls through to the Unix one when tag 1 is absent or too short.
// Expects a list that has passed wellFormed.
std::optional<int64_t> timeIn(const ExtraFields& extra) {
    size_t length = 0;
    // NTFS times (archives made on Windows): tag 1 holds mtime as a FILETIME, in UTC.
    if (const uint8_t* d = extra.find(ExtraNtfs, length)) {
        // Starts after four reserved bytes; the tags that follow have their own id and size.
        for (size_t pos = 4; pos + 4 <= length;) {
            const uint32_t tag = le16(d + pos);
            const uint32_t size = le16(d + pos + 2);
            if (tag == 1 && size >= 8 && pos + 4 + 8 <= length) {
                const uint64_t filetime = le64(d + pos + 4);
                // A FILETIME counts 100 ns steps from 1601, and 11644473600 is the seconds from
                // then to 1970: 116444736000000000 gives 0. Fractions of a second are dropped.
                return int64_t(filetime / 10000000ULL) - 11644473600LL;
            }
            pos += 4 + size;
        }
    }
    // Unix extended timestamp (Info-ZIP): exact to the second, in UTC.
    if (const uint8_t* d = extra.find(ExtraTimestamp, length)) {
        // Bit 0 of the flags says that the modification time is present. It is a signed 32-bit
        // number, so 0xffffffff is one second before 1970.
        if (length >= 5 && (d[0] & 1))
            return int64_t(int32_t(le32(d + 1)));
    }
    return std::nullopt;
}

// What one central directory entry says, or the code that refuses the archive. The name's
// bytes (`stored`) point into the cursor's buffer; `scratch` is reused from entry to entry.
int16_t readEntry(const uint8_t* h, Cursor& cursor, uint64_t& pos, DirectoryEntry& entry,
                  QString& name, QByteArrayView& stored, std::vector<uint8_t>& scratch) {
    if (le32(h) != CentralMagic)
        return zipresult::Damaged;
    const uint16_t madeBy = le16(h + 4);
    entry.system = uint8_t(madeBy >> 8);
    entry.flags = le16(h + 8);
    entry.method = le16(h + 10);
    entry.dosTime = le16(h + 12);
    entry.dosDate = le16(h + 14);
    entry.crc = le32(h + 16);
    entry.compressedSize = le32(h + 20);
    entry.size = le32(h + 24);
    const size_t nameLength = le16(h + 28);
    const size_t extraLength = le16(h + 30);
    const size_t commentLength = le16(h + 32);
    // Used only for ZIP64: at 0xffff, the ZIP64 field carries a four-byte disk number after the
    // sizes and offset.
    uint32_t disk = le16(h + 34);
    entry.externalAttributes = le32(h + 38);
    entry.localOffset = le32(h + 42);
    (void)disk;

    // This may refill the buffer that h points into, so all fixed fields are read before it. One
    // request for all three parts keeps them contiguous.
    const uint8_t* rest = cursor.at(pos + CentralSize, nameLength + extraLength + commentLength);
    if (!rest)
        return zipresult::Damaged;
    pos += CentralSize + nameLength + extraLength + commentLength;

    // The raw bytes, NULs included, unlike the cleaned copy that is decoded below. A visitor that
    // keeps them must copy them, since reading the next entry may overwrite the buffer.
    stored = QByteArrayView(rest, qsizetype(nameLength));
    // A NUL would cut the name short: it reads as a blank.
    std::vector<uint8_t>& bytes = scratch;
    bytes.assign(rest, rest + nameLength);
    std::replace(bytes.begin(), bytes.end(), uint8_t(0), uint8_t(' '));
    const Encoding encoding = guessEncoding(bytes.data(), bytes.size());
    const bool flaggedUtf8 = entry.flags & FlagUtf8;
    // The flag promises UTF-8, so bytes that cannot be UTF-8 refuse the archive instead of falling
    // back to the code page.
    if (flaggedUtf8 && encoding == Encoding::Cp437)
        return zipresult::Damaged;

    const ExtraFields extra{rest + nameLength, extraLength};
    if (!extra.wellFormed())
        return zipresult::Damaged;
    if (flaggedUtf8 &&
        guessEncoding(rest + nameLength + extraLength, commentLength) == Encoding::Cp437)
        return zipresult::Damaged;

    // The name: a Unicode path field that matches the stored name wins; an archive made on
    // Unix stores the system's own bytes, UTF-8 whenever they are valid UTF-8 (Info-ZIP never
    // sets the flag); others use the flag, or the DOS code page.
    size_t length = 0;
    bool named = false;
    // The body is a version byte, the CRC-32 of the stored name, then the UTF-8 name. A CRC that
    // differs means the field belongs to another name, so it is ignored and the stored name is
    // used.
    if (const uint8_t* u = extra.find(ExtraUnicodePath, length); u && length >= 5 && u[0] == 1) {
        const uLong crc = crc32(crc32(0, nullptr, 0), bytes.data(), uInt(bytes.size()));
        if (le32(u + 1) == uint32_t(crc) && guessEncoding(u + 5, length - 5) != Encoding::Cp437) {
            name = utf8(u + 5, length - 5);
            named = true;
        }
    }
    if (!named) {
        // The unflagged bytes C3 A9 become U+00E9 when system is 3 (Unix), but the two characters
        // U+251C U+2310 otherwise.
        const bool asIs = encoding == Encoding::Ascii || flaggedUtf8 ||
                          (entry.system == 3 && encoding == Encoding::Utf8);
        name = asIs ? utf8(bytes.data(), bytes.size()) : fromCp437(bytes.data(), bytes.size());
    }

    // Sizes and offset at their ZIP64 markers are in the ZIP64 field, each there exactly.
    if (entry.size == 0xffffffffu || entry.compressedSize == 0xffffffffu ||
        entry.localOffset == 0xffffffffu) {
        const uint8_t* z = extra.find(ExtraZip64, length);
        if (!z)
            return zipresult::Damaged;
        // Walks the field, which holds only the marked values, in this order: size, compressed
        // size, offset. If only the offset is marked, it is at byte 0 and the field is 8 bytes
        // long.
        size_t at = 0;
        auto take64 = [&](uint64_t& value) {
            if (at + 8 > length)
                return false;
            value = le64(z + at);
            at += 8;
            return true;
        };
        if (entry.size == 0xffffffffu && !take64(entry.size))
            return zipresult::Damaged;
        if (entry.compressedSize == 0xffffffffu && !take64(entry.compressedSize))
            return zipresult::Damaged;
        if (entry.localOffset == 0xffffffffu && !take64(entry.localOffset))
            return zipresult::Damaged;
        if (disk == 0xffff) {
            if (at + 4 > length)
                return zipresult::Damaged;
            disk = le32(z + at);
            at += 4;
        }
        // Leftover bytes would mean that the field and the markers disagree about which values are
        // present.
        if (at != length)
            return zipresult::Damaged;
    }
    // Keeps the offset within the range of a signed 64-bit file position.
    if (entry.localOffset > uint64_t(INT64_MAX))
        return zipresult::Damaged;

    if (entry.flags & FlagEncrypted)
        entry.encryption =
            entry.flags & FlagStrongEncryption ? Encryption::Unknown : Encryption::ZipCrypto;
    // Overrides what the flags said about encryption. The 7-byte body is the version, "AE", the
    // strength and the real compression method.
    if (entry.method == MethodAes) {
        const uint8_t* a = extra.find(ExtraAes, length);
        if (!a || length < 7)
            return zipresult::Damaged;
        const uint16_t version = le16(a);
        // Tested before the exact length, so a longer field of an unknown version or strength is
        // reported as Unsupported and not as Damaged.
        if ((version != 1 && version != 2) || a[2] != 'A' || a[3] != 'E' || a[4] < 1 || a[4] > 3)
            return zipresult::Unsupported;
        if (length != 7)
            return zipresult::Damaged;
        entry.encryption = Encryption::Aes;
        entry.method = le16(a + 5);
    }
    entry.modified = timeIn(extra);
    return zipresult::Ok;
}

// The end of central directory record at `at` (in the file), if it holds together.
struct End {
    uint64_t entries = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
};

// Returns nullopt both for a chance signature and for a real refusal. The caller goes on searching
// while `refusal` is Damaged, and only Unsupported stops the scan.
std::optional<End> endAt(const platform::files::ReadFile& file, Cursor& tail, uint64_t at,
                         int16_t& refusal) {
    const uint8_t* e = tail.at(at, EndSize);
    // The comment must fit in the file, but bytes after it are tolerated. The fields are copied
    // out next because reading the locator may move the tail buffer.
    if (!e || at + EndSize + le16(e + 20) > file.size())
        return std::nullopt;
    uint64_t disk = le16(e + 4), directoryDisk = le16(e + 6);
    uint64_t onDisk = le16(e + 8);
    End end{le16(e + 10), le32(e + 12), le32(e + 16)};
    uint64_t limit = at;
    if (at >= End64LocatorSize) {
        const uint8_t* l = tail.at(at - End64LocatorSize, End64LocatorSize);
        if (l && le32(l) == End64LocatorMagic) {
            const uint64_t where = le64(l + 8);
            // A cursor of its own leaves the tail's window in place, and its end makes the ZIP64
            // record lie wholly before the locator.
            Cursor record(file, at - End64LocatorSize);
            const uint8_t* r = record.at(where, End64Size);
            if (!r || le32(r) != End64Magic) {
                refusal = zipresult::Damaged;
                return std::nullopt;
            }
            disk = le32(r + 16);
            directoryDisk = le32(r + 20);
            onDisk = le64(r + 24);
            end = {le64(r + 32), le64(r + 40), le64(r + 48)};
            // The directory must now end before the ZIP64 record, not merely before the end
            // record.
            limit = where;
        }
    }
    // Only an archive held in a single file, disk 0, can be read.
    if (disk != 0 || directoryDisk != 0) {
        refusal = zipresult::Unsupported;
        return std::nullopt;
    }
    // Checks offset + size <= limit without overflow: with limit 1000 and offset 900, a size of
    // 100 passes and 101 does not. It also makes the sum in readDirectory safe from wrapping.
    if (onDisk != end.entries || end.offset > limit || end.size > limit - end.offset)
        return std::nullopt;
    return end;
}

} // namespace

// For extra data from elsewhere than readEntry, which has already checked its own list; hence the
// check here before the search.
std::optional<int64_t> timeInExtraFields(const uint8_t* extra, size_t length) {
    const ExtraFields fields{extra, length};
    if (!fields.wellFormed())
        return std::nullopt;
    return timeIn(fields);
}

// Calls begin once, then entry in directory order. Damage found later still returns a code after
// entries were delivered, so a visitor must discard what it gathered unless the result is Ok.
int16_t readDirectory(const platform::files::ReadFile& file, DirectoryVisitor& visitor) {
    const uint64_t size = file.size();
    if (size < EndSize)
        return zipresult::Damaged;

    // The last record that holds together, within a comment's length of the end.
    const uint64_t tailStart = size > EndSize + MaxComment + End64LocatorSize
                                   ? size - EndSize - MaxComment - End64LocatorSize
                                   : 0;
    Cursor tail(file, size);
    // Up to 65577 bytes: the end record, the longest comment, and 20 more for a locator before the
    // farthest possible record.
    const uint8_t* t = tail.at(tailStart, size_t(size - tailStart));
    if (!t)
        return zipresult::Damaged;
    // A copy, because endAt reads through the same cursor and may refill its buffer during the
    // scan.
    const std::vector<uint8_t> tailBytes(t, t + (size - tailStart));
    std::optional<End> end;
    int16_t refusal = zipresult::Damaged;
    // The decrement comes before the body, so with size 100 the first position tried is 78, the
    // last where a 22-byte record fits. tailStart itself is still tried.
    for (uint64_t at = size - EndSize + 1; at-- > tailStart && !end;) {
        if (le32(tailBytes.data() + (at - tailStart)) == EndMagic) {
            end = endAt(file, tail, at, refusal);
            if (!end && refusal != zipresult::Damaged)
                return refusal;
        }
    }
    if (!end)
        return zipresult::Damaged;

    // Ends at the directory's own end, so a damaged length cannot make an entry run into the
    // records behind it.
    Cursor cursor(file, end->offset + end->size);
    uint64_t pos = end->offset;
    // Each entry takes at least its fixed part: a count beyond that is no archive.
    if (end->entries > end->size / CentralSize)
        return zipresult::Damaged;
    // Comes after the count check, so the visitor may reserve memory for the count: a 460-byte
    // directory can announce 10 entries at most.
    visitor.begin(end->entries, end->offset);
    QString name;
    QByteArrayView stored;
    std::vector<uint8_t> scratch;
    for (uint64_t i = 0; i < end->entries; ++i) {
        const uint8_t* h = cursor.at(pos, CentralSize);
        if (!h)
            return zipresult::Damaged;
        DirectoryEntry entry;
        if (const int16_t code = readEntry(h, cursor, pos, entry, name, stored, scratch);
            code != zipresult::Ok)
            return code;
        // The name and stored views are valid only during this call; both are reused for the next
        // entry.
        visitor.entry(entry, name, stored);
    }
    // The entries must fill the directory exactly; bytes left over mean that the count or the size
    // is wrong.
    return pos == end->offset + end->size ? zipresult::Ok : zipresult::Damaged;
}

// A name runs to the start of the next one, or to the end of the block for the last. For "a/" and
// "a/b" the block is "a/a/b", the starts are 0 and 2, and name(1) takes 3 characters from 2. n
// must be below the number of entries, and the view lasts while `names` is unchanged.
QStringView Directory::name(size_t n) const {
    const qsizetype start = nameStarts[n].first;
    const qsizetype end = n + 1 < nameStarts.size() ? nameStarts[n + 1].first : names.size();
    return QStringView(names).sliced(start, end - start);
}

// Has its own offsets because decoded and stored lengths differ: U+00E9 is one character in
// `names` but two bytes when stored as UTF-8.
QByteArrayView Directory::storedName(size_t n) const {
    const qsizetype start = nameStarts[n].second;
    const qsizetype end = n + 1 < nameStarts.size() ? nameStarts[n + 1].second : storedNames.size();
    return QByteArrayView(storedNames).sliced(start, end - start);
}

Directory readDirectory(const platform::files::ReadFile& file) {
    struct Collect : DirectoryVisitor {
        Directory& d;
        explicit Collect(Directory& directory) : d(directory) {}
        void begin(uint64_t count, uint64_t offset) override {
            d.entries.reserve(size_t(count));
            d.nameStarts.reserve(size_t(count));
            d.offset = offset;
        }
        void entry(const DirectoryEntry& entry, QStringView name, QByteArrayView stored) override {
            d.entries.push_back(entry);
            // Must come before the appends: the current block lengths are where this entry's names
            // begin.
            d.nameStarts.emplace_back(d.names.size(), d.storedNames.size());
            d.names.append(name);
            d.storedNames.append(stored);
        }
    };
    Directory directory;
    Collect collect(directory);
    directory.result = readDirectory(file, collect);
    // Drops the entries gathered before the failure, so callers never see a partial directory.
    if (directory.result != zipresult::Ok) {
        directory.entries.clear();
        directory.nameStarts.clear();
        directory.names.clear();
        directory.storedNames.clear();
    }
    return directory;
}

// Converts through mktime once per distinct date and hour, then adds minutes and seconds to the
// remembered start of that hour.
int64_t LocalTimes::seconds(uint16_t dosDate, uint16_t dosTime) {
    // Hours take 5 bits, minutes 6 and seconds 5 in steps of two: 0x6C36 is 13:33:44.
    const int hour = (dosTime >> 11) & 31, minute = (dosTime >> 5) & 63,
              second = (dosTime << 1) & 62;
    const int day = dosDate & 31, month = (dosDate >> 5) & 15;
    auto convert = [&](int h, int m, int s) {
        struct tm tm;
        std::memset(&tm, 0, sizeof(tm));
        tm.tm_isdst = -1; // mktime decides whether summer time is in effect
        // DOS years count from 1980 and tm_year from 1900: a stored 44 gives 124, the year 2024.
        tm.tm_year = ((dosDate >> 9) & 127) + 1980 - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = h;
        tm.tm_min = m;
        tm.tm_sec = s;
        return int64_t(std::mktime(&tm));
    };
    // Out of the calendar (mktime carries it over) or at the odd hour whose offset changes
    // within it: one conversion for this entry.
    if (day < 1 || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59)
        return convert(hour, minute, second);
    // The hour is below 24 here and fits the five low bits, so different dates and hours never
    // share a key.
    const uint32_t key = (uint32_t(dosDate) << 5) | uint32_t(hour);
    auto it = m_hourStart.find(key);
    if (it == m_hourStart.end()) {
        const int64_t start = convert(hour, 0, 0);
        // In an hour without a clock change, 59:59 is 3599 seconds after the start. Otherwise an
        // empty value is stored, which remembers the finding and sends later entries of that hour
        // to mktime one by one.
        const bool even = convert(hour, 59, 59) - start == 3599;
        it = m_hourStart.emplace(key, even ? std::optional(start) : std::nullopt).first;
    }
    if (!it->second)
        return convert(hour, minute, second);
    return *it->second + minute * 60 + second;
}

} // namespace archive
