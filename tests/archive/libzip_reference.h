/*
 * Opens an archive read-only through libzip and copies what its directory says of each entry into
 * plain values a test can compare. A failed opening gives a result code and no entries; an entry
 * that libzip cannot name or describe ends the reading as Damaged, with the earlier ones kept. The
 * modification time is taken from the most precise source present: the NTFS field, then the Unix
 * timestamp, then libzip's own time.
 */
#pragma once

// libzip's own reading of an archive's central directory, entry by entry, as the extraction
// read it when every worker opened the archive with libzip: the reference the shared directory
// is held to.

#include "result_codes.h"

#include <QFile>
#include <QString>

#include <zip.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace reference {

struct Entry {
    QString name;
    uint8_t system = 0;
    uint32_t attributes = 0;
    uint64_t size = 0;
    uint64_t compressedSize = 0;
    uint32_t crc = 0;
    uint16_t method = 0;
    uint16_t encryption = 0; // ZIP_EM_*
    int64_t modified = 0;    // the central directory's time fields, else the DOS time
};

struct Directory {
    int16_t result = zipresult::Ok;
    std::vector<Entry> entries;
};

// Reads a little-endian number of up to four bytes, starting from the highest: 34 12 gives 0x12,
// then 0x1234. The caller makes sure the bytes are there.
inline uint32_t le(const zip_uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

inline Directory libzipDirectory(const QString& path) {
    Directory directory;
    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!z) {
        // These errors mean a sound archive using something libzip does not handle; any other, a
        // missing file included, counts as Damaged.
        directory.result =
            error == ZIP_ER_MULTIDISK || error == ZIP_ER_ENCRNOTSUPP || error == ZIP_ER_COMPNOTSUPP
                ? zipresult::Unsupported
                : zipresult::Damaged;
        return directory;
    }
    const zip_int64_t count = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        Entry e;
        // Read before the name, because the system that made the entry decides how its name is
        // decoded.
        zip_file_get_external_attributes(z, zip_uint64_t(i), 0, &e.system, &e.attributes);
        // Strict takes a name as CP437 unless it is flagged as UTF-8; guessing also accepts
        // unflagged UTF-8. Either way libzip returns UTF-8.
        const zip_flags_t encoding =
            e.system == ZIP_OPSYS_UNIX ? ZIP_FL_ENC_GUESS : ZIP_FL_ENC_STRICT;
        const char* name = zip_get_name(z, zip_uint64_t(i), encoding);
        zip_stat_t st;
        zip_stat_init(&st);
        if (!name || zip_stat_index(z, zip_uint64_t(i), 0, &st) != 0) {
            directory.result = zipresult::Damaged;
            // Leaves the loop rather than the function, so the archive is still closed below.
            break;
        }
        e.name = QString::fromUtf8(name);
        e.size = st.size;
        e.compressedSize = st.comp_size;
        e.crc = st.crc;
        e.method = st.comp_method;
        e.encryption = st.encryption_method;
        e.modified = st.mtime;
        zip_uint16_t length = 0;
        bool timed = false;
        if (const zip_uint8_t* d = zip_file_extra_field_get_by_id(z, zip_uint64_t(i), 0x000a, 0,
                                                                  &length, ZIP_FL_CENTRAL)) {
            // The NTFS field starts with four reserved bytes, then holds blocks of a two-byte tag,
            // a two-byte size and data. Tag 1 holds the times, modification first. The test on pos
            // + 12 keeps the four header bytes and the eight of the time inside the field.
            for (int pos = 4; pos + 4 <= length && !timed;) {
                const uint32_t tag = le(d + pos, 2), size = le(d + pos + 2, 2);
                if (tag == 1 && size >= 8 && pos + 12 <= length) {
                    const uint64_t filetime =
                        uint64_t(le(d + pos + 4, 4)) | (uint64_t(le(d + pos + 8, 4)) << 32);
                    // From units of 100 ns since 1601 to seconds since 1970: 116444736000000000
                    // gives 0. Fractions of a second are dropped.
                    e.modified = int64_t(filetime / 10000000ULL) - 11644473600LL;
                    timed = true;
                }
                pos += 4 + int(size);
            }
        }
        if (!timed) {
            // In the Unix timestamp field, bit 0 of the first byte says a modification time
            // follows. It is signed, so ff ff ff ff is -1, one second before 1970.
            if (const zip_uint8_t* d = zip_file_extra_field_get_by_id(z, zip_uint64_t(i), 0x5455, 0,
                                                                      &length, ZIP_FL_CENTRAL);
                d && length >= 5 && (d[0] & 1))
                e.modified = int32_t(le(d + 1, 4));
        }
        directory.entries.push_back(e);
    }
    // Closes without writing anything. The names have been copied by now, as libzip's pointers end
    // here.
    zip_discard(z);
    return directory;
}

} // namespace reference
