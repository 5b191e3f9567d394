#include "archive_zip.h"

#include "files.h"
#include "result_codes.h"
#include "runtime_error.h"

#include <QFile>
#include <QSet>
#include <QStringList>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

namespace archive {

namespace {

constexpr zip_uint16_t ExtraNtfs = 0x000a;
constexpr zip_uint16_t ExtraTimestamp = 0x5455;
constexpr qint64 ChunkSize = 256 * 1024;
constexpr uint64_t FlushedHere = 1u << 20;

int16_t codeFor(int zipError) {
    switch (zipError) {
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_NOPASSWD:
        return zipresult::WrongPassword;
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_MULTIDISK:
        return zipresult::Unsupported;
    case ZIP_ER_MEMORY:
        platform::raise(platform::err::OutOfMemory);
    default:
        return zipresult::Damaged;
    }
}

uint32_t readLe(const zip_uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Traditional PKWARE decryption. libzip 1.7 updates its keys through one zlib crc32() call per
// byte, which makes decryption, not inflate, half the time of an extraction; the same keys kept
// in registers, with zlib's own table, decrypt about four times faster. libzip still opens the
// entry (checkPassword tried its header with the password) and finds its data.
class ZipCrypto {
public:
    explicit ZipCrypto(const QByteArray& password) : m_table(get_crc_table()) {
        for (const char c : password)
            update(uint8_t(c));
    }
    void decrypt(uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const uint32_t t = (m_k2 | 2) & 0xffff;
            p[i] ^= uint8_t((t * (t ^ 1)) >> 8);
            update(p[i]);
        }
    }

private:
    void update(uint8_t c) {
        m_k0 = uint32_t(m_table[(m_k0 ^ c) & 0xff]) ^ (m_k0 >> 8);
        m_k1 = (m_k1 + (m_k0 & 0xff)) * 134775813u + 1;
        m_k2 = uint32_t(m_table[(m_k2 ^ (m_k1 >> 24)) & 0xff]) ^ (m_k2 >> 8);
    }
    const z_crc_t* m_table;
    uint32_t m_k0 = 0x12345678u, m_k1 = 0x23456789u, m_k2 = 0x34567890u;
};

constexpr size_t ZipCryptoHeader = 12;

// The file type in the Unix mode an archive made on Unix stores, whatever the host system is.
constexpr uint32_t UnixTypeMask = 0170000;
constexpr uint32_t UnixLink = 0120000;
constexpr uint32_t UnixFolder = 0040000;

// libzip reads the archive through the open file, each reader at its own offset.
struct ReadState {
    const platform::files::ReadFile* file;
    uint64_t offset = 0;
    zip_error_t error{};
};

zip_int64_t readAt(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* s = static_cast<ReadState*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        s->offset = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const int64_t n = s->file->readAt(s->offset, data, size_t(length));
        if (n < 0) {
            zip_error_set(&s->error, ZIP_ER_READ, errno);
            return -1;
        }
        s->offset += uint64_t(n);
        return n;
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = s->file->size();
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s->error, data, length);
    case ZIP_SOURCE_FREE:
        delete s;
        return 0;
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t to =
            zip_source_seek_compute_offset(s->offset, s->file->size(), data, length, &s->error);
        if (to < 0)
            return -1;
        s->offset = uint64_t(to);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return zip_int64_t(s->offset);
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

[[noreturn]] void raiseWriteFailure(const QFile& file) {
    if (file.error() == QFileDevice::ResourceError)
        platform::raise(platform::err::DiskFull);
    platform::raise(platform::err::PathFileAccess);
}

} // namespace

std::optional<QString> safeRelativePath(QString name) {
    // The system would cut the path at a NUL, leaving whatever comes before it ("..").
    if (name.contains(QChar(u'\0')))
        return std::nullopt;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.startsWith(QLatin1Char('/')))
        return std::nullopt;
    QStringList parts;
    for (const QString& part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return std::nullopt;
        if (part == QLatin1String("."))
            continue;
        // Windows drops the trailing dots and blanks of a name: "orba.exe." is orba.exe. A name
        // of dots and blanks only (". .", "...") is left with nothing, and names no folder.
        qsizetype end = part.size();
        while (end > 0 && (part[end - 1] == QLatin1Char('.') || part[end - 1] == QLatin1Char(' ')))
            --end;
        if (end > 0)
            parts << part.left(end);
    }
    // The drive letter is looked for in the clean form: ".\C:\x" is "C:/x" once cleaned.
    const QString path = parts.join(QLatin1Char('/'));
    if (path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter())
        return std::nullopt;
    return path;
}

bool alreadyInstalled(std::shared_ptr<const platform::files::ReadFile> archive,
                      const QString& relativePath, const QString& hostFile) {
    const std::optional<QString> wanted = safeRelativePath(relativePath);
    if (!wanted || wanted->isEmpty())
        return false;
    ZipReader reader;
    if (reader.open(std::move(archive), std::nullopt) != zipresult::Ok)
        return false;
    const Listing listing = reader.list();
    if (listing.result != zipresult::Ok)
        return false;
    // The last entry of that name, by any case, is the one an extraction leaves.
    const Entry* entry = nullptr;
    for (const Entry& e : listing.entries)
        if (!e.directory && e.path.compare(*wanted, Qt::CaseInsensitive) == 0)
            entry = &e;
    QFile file(hostFile);
    if (!entry || !file.open(QIODevice::ReadOnly) || uint64_t(file.size()) != entry->size)
        return false;
    uLong crc = crc32(0, nullptr, 0);
    std::vector<char> buffer(ChunkSize);
    for (qint64 n; (n = file.read(buffer.data(), qint64(buffer.size()))) > 0;)
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), uInt(n));
    return file.error() == QFileDevice::NoError && crc == entry->crc;
}

ZipReader::~ZipReader() {
    if (m_zip)
        zip_discard(m_zip);
}

int16_t ZipReader::open(std::shared_ptr<const platform::files::ReadFile> file,
                        const std::optional<QByteArray>& password) {
    m_file = std::move(file);
    zip_error_t error;
    zip_error_init(&error);
    auto* state = new ReadState{m_file.get()};
    zip_source_t* source = zip_source_function_create(readAt, state, &error);
    if (!source) {
        delete state;
        zip_error_fini(&error);
        platform::raise(platform::err::OutOfMemory);
    }
    m_zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    if (!m_zip) {
        zip_source_free(source);
        switch (code) {
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_TELL:
            platform::raise(platform::err::PathFileAccess);
        default:
            // Whatever else libzip finds wrong is in the bytes: an entry's sizes at the ZIP64
            // markers without their ZIP64 field, for one, which it reports as "no such file".
            return codeFor(code);
        }
    }
    m_password = password;
    // The bytes go to libzip as they are: the archives are encrypted with the Windows-1252
    // bytes of the password, which contain no NUL.
    zip_set_default_password(m_zip, password ? password->constData() : nullptr);
    return zipresult::Ok;
}

QDateTime ZipReader::modificationTime(uint64_t index) const {
    for (zip_flags_t where : {ZIP_FL_CENTRAL, ZIP_FL_LOCAL}) {
        zip_uint16_t length = 0;
        // NTFS times (archives made on Windows): tag 1 holds mtime as a FILETIME, in UTC.
        if (const zip_uint8_t* d =
                zip_file_extra_field_get_by_id(m_zip, index, ExtraNtfs, 0, &length, where)) {
            for (int pos = 4; pos + 4 <= length;) {
                const uint32_t tag = readLe(d + pos, 2);
                const uint32_t size = readLe(d + pos + 2, 2);
                if (tag == 1 && size >= 8 && pos + 4 + 8 <= length) {
                    const uint64_t ft =
                        uint64_t(readLe(d + pos + 4, 4)) | (uint64_t(readLe(d + pos + 8, 4)) << 32);
                    const qint64 unixSeconds = qint64(ft / 10000000ULL) - 11644473600LL;
                    return QDateTime::fromSecsSinceEpoch(unixSeconds, Qt::UTC);
                }
                pos += 4 + int(size);
            }
        }
        // Unix extended timestamp (Info-ZIP): exact to the second, in UTC.
        if (const zip_uint8_t* d =
                zip_file_extra_field_get_by_id(m_zip, index, ExtraTimestamp, 0, &length, where)) {
            if (length >= 5 && (d[0] & 1))
                return QDateTime::fromSecsSinceEpoch(qint32(readLe(d + 1, 4)), Qt::UTC);
        }
    }
    // The DOS date and time, local time, to two seconds.
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_zip, index, 0, &st) == 0 && (st.valid & ZIP_STAT_MTIME))
        return QDateTime::fromSecsSinceEpoch(st.mtime, Qt::UTC);
    return {};
}

Listing ZipReader::list() {
    Listing listing;
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    QHash<QString, size_t> position; // path -> slot in listing.entries
    for (zip_int64_t i = 0; i < count; ++i) {
        Entry entry;
        entry.index = zip_uint64_t(i);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(m_zip, entry.index, 0, &system, &attributes);

        // Names are UTF-8 when flagged so, else in the DOS code page; an archive made on Unix
        // stores the system's own names, UTF-8 whenever they are valid UTF-8 (Info-ZIP never
        // sets the flag).
        const zip_flags_t encoding =
            system == ZIP_OPSYS_UNIX ? ZIP_FL_ENC_GUESS : ZIP_FL_ENC_STRICT;
        const char* rawName = zip_get_name(m_zip, entry.index, encoding);
        zip_stat_t st;
        zip_stat_init(&st);
        if (!rawName || zip_stat_index(m_zip, entry.index, 0, &st) != 0) {
            listing.result = zipresult::Damaged;
            return listing;
        }
        const QString name = QString::fromUtf8(rawName);
        const uint32_t unixMode = attributes >> 16;
        if (system == ZIP_OPSYS_UNIX) {
            if ((unixMode & UnixTypeMask) == UnixLink) {
                listing.result = zipresult::Damaged;
                return listing;
            }
            if (unixMode & 0777)
                entry.unixMode = unixMode & 0777; // no set-id bits from a download
        }
        entry.directory = name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\')) ||
                          (system == ZIP_OPSYS_UNIX && (unixMode & UnixTypeMask) == UnixFolder);

        const std::optional<QString> path = safeRelativePath(name);
        if (!path || (path->isEmpty() && !entry.directory)) {
            listing.result = zipresult::Damaged;
            return listing;
        }
        if (path->isEmpty())
            continue; // "./" names the destination itself
        entry.path = *path;
        entry.size = entry.directory ? 0 : uint64_t(st.size);
        entry.encrypted =
            (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        entry.compressionMethod = st.comp_method;
        entry.encryptionMethod = st.encryption_method;
        entry.compressedSize = st.comp_size;
        entry.crc = st.crc;
        entry.modified = modificationTime(entry.index);

        auto existing = position.find(entry.path);
        if (existing != position.end()) {
            Entry& earlier = listing.entries[existing.value()];
            if (earlier.directory != entry.directory) {
                listing.result = zipresult::Damaged;
                return listing;
            }
            earlier = entry;
        } else {
            position.insert(entry.path, listing.entries.size());
            listing.entries.push_back(entry);
        }
    }

    // A file cannot also be the folder of another entry.
    bool anyFile = false;
    for (const Entry& entry : listing.entries) {
        anyFile = anyFile || !entry.directory;
        for (qsizetype cut = entry.path.indexOf(QLatin1Char('/')); cut > 0;
             cut = entry.path.indexOf(QLatin1Char('/'), cut + 1)) {
            auto parent = position.find(entry.path.left(cut));
            if (parent != position.end() && !listing.entries[parent.value()].directory) {
                listing.result = zipresult::Damaged;
                return listing;
            }
        }
        listing.totalSize += entry.size;
    }
    // An archive without a single file is no update (an empty download opens as one).
    if (!anyFile)
        listing.result = zipresult::Damaged;
    return listing;
}

int16_t ZipReader::checkPassword(const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        if (entry.directory || !entry.encrypted)
            continue;
        zip_file_t* file = zip_fopen_index(m_zip, entry.index, 0);
        if (!file)
            return codeFor(zip_error_code_zip(zip_get_error(m_zip)));
        zip_fclose(file);
    }
    return zipresult::Ok;
}

int16_t ZipReader::extract(const Entry& entry, const QString& hostFile,
                           const std::atomic<bool>* stop) {
    const bool zipCrypto =
        entry.encrypted && entry.encryptionMethod == ZIP_EM_TRAD_PKWARE && m_password &&
        (entry.compressionMethod == ZIP_CM_STORE || entry.compressionMethod == ZIP_CM_DEFLATE);
    // The raw bytes, still encrypted, for the ZipCrypto path; libzip does the rest otherwise.
    zip_file_t* source = zip_fopen_index(m_zip, entry.index, zipCrypto ? ZIP_FL_ENCRYPTED : 0);
    if (!source)
        return codeFor(zip_error_code_zip(zip_get_error(m_zip)));

    QFile out(hostFile);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        zip_fclose(source);
        raiseWriteFailure(out);
    }
    auto fail = [&](int16_t code) {
        zip_fclose(source);
        out.close();
        out.remove();
        return code;
    };

    std::vector<char> buffer(ChunkSize);
    uint64_t written = 0;
    if (zipCrypto) {
        int16_t code = zipresult::Ok;
        try {
            code = extractZipCrypto(entry, source, out, buffer, stop);
        } catch (...) {
            fail(zipresult::Damaged);
            throw;
        }
        if (code != zipresult::Ok)
            return fail(code);
        zip_fclose(source);
        return finish(entry, out);
    }
    for (;;) {
        if (stop && *stop)
            return fail(zipresult::Abandoned);
        const zip_int64_t n = zip_fread(source, buffer.data(), zip_uint64_t(buffer.size()));
        if (n < 0)
            return fail(codeFor(zip_error_code_zip(zip_file_get_error(source))));
        if (n == 0)
            break;
        written += uint64_t(n);
        // More data than declared: a forged size (a bomb) rather than an update.
        if (written > entry.size)
            return fail(zipresult::Damaged);
        if (out.write(buffer.data(), n) != n) {
            const QFile::FileError error = out.error();
            fail(zipresult::Damaged);
            if (error == QFileDevice::ResourceError)
                platform::raise(platform::err::DiskFull);
            platform::raise(platform::err::PathFileAccess);
        }
    }
    if (written != entry.size)
        return fail(zipresult::Damaged);
    if (const int closeError = zip_fclose(source); closeError != 0) {
        out.close();
        out.remove();
        return codeFor(closeError);
    }
    return finish(entry, out);
}

int16_t ZipReader::finish(const Entry& entry, QFile& out) {
    // A large file is put on disk here, by the worker that wrote it, while the others go on
    // decrypting: its write-back then overlaps the extraction instead of following it. The
    // small ones are left to the one flush of extractAll after the last file, which costs less
    // than a fsync each.
    bool flushed = out.flush();
    if (entry.modified.isValid())
        out.setFileTime(entry.modified, QFileDevice::FileModificationTime);
    if (flushed && entry.size >= FlushedHere)
        flushed = platform::files::flushData(out.handle());
    if (!flushed) {
        const QFile::FileError error = out.error();
        const int systemError = platform::files::lastError();
        out.close();
        out.remove();
        if (error == QFileDevice::ResourceError || platform::files::isDiskFull(systemError))
            platform::raise(platform::err::DiskFull);
        platform::raise(platform::err::PathFileAccess);
    }
    out.close();
    return zipresult::Ok;
}

} // namespace archive

namespace archive {

// Decrypts, inflates (raw deflate) or copies, and checks the CRC and the size, into out.
// Exactly the stored bytes are read: for a stored entry libzip checks the CRC of the raw
// (encrypted) bytes at their end, which can only fail; ours is checked on the clear bytes.
int16_t ZipReader::extractZipCrypto(const Entry& entry, zip_file* source, QFile& out,
                                    std::vector<char>& buffer, const std::atomic<bool>* stop) {
    if (entry.compressedSize < ZipCryptoHeader)
        return zipresult::Damaged;
    ZipCrypto crypto(*m_password);
    uint8_t header[ZipCryptoHeader];
    if (zip_fread(source, header, ZipCryptoHeader) != zip_int64_t(ZipCryptoHeader))
        return zipresult::Damaged;
    crypto.decrypt(header, ZipCryptoHeader);

    const bool deflated = entry.compressionMethod == ZIP_CM_DEFLATE;
    z_stream z{};
    if (deflated && inflateInit2(&z, -MAX_WBITS) != Z_OK)
        platform::raise(platform::err::OutOfMemory);
    std::vector<char> inflated(deflated ? ChunkSize : 0);
    uLong crc = crc32(0, nullptr, 0);
    uint64_t written = 0;
    bool ended = !deflated;
    int16_t code = zipresult::Ok;
    auto put = [&](const char* data, size_t n) {
        written += n;
        // More data than declared: a forged size (a bomb) rather than an update.
        if (written > entry.size)
            return zipresult::Damaged;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), uInt(n));
        if (out.write(data, qint64(n)) != qint64(n))
            raiseWriteFailure(out);
        return zipresult::Ok;
    };
    uint64_t left = entry.compressedSize - ZipCryptoHeader;
    try {
        while (left > 0 && code == zipresult::Ok) {
            if (stop && *stop) {
                code = zipresult::Abandoned;
                break;
            }
            const zip_int64_t n =
                zip_fread(source, buffer.data(), std::min<uint64_t>(left, buffer.size()));
            if (n <= 0) {
                code = zipresult::Damaged;
                break;
            }
            left -= uint64_t(n);
            auto* p = reinterpret_cast<uint8_t*>(buffer.data());
            crypto.decrypt(p, size_t(n));
            if (!deflated) {
                code = put(buffer.data(), size_t(n));
                continue;
            }
            z.next_in = p;
            z.avail_in = uInt(n);
            while (z.avail_in > 0 && !ended && code == zipresult::Ok) {
                z.next_out = reinterpret_cast<Bytef*>(inflated.data());
                z.avail_out = uInt(inflated.size());
                const int r = inflate(&z, Z_NO_FLUSH);
                if (r != Z_OK && r != Z_STREAM_END) {
                    code = zipresult::Damaged;
                    break;
                }
                code = put(inflated.data(), inflated.size() - z.avail_out);
                ended = r == Z_STREAM_END;
            }
        }
    } catch (...) {
        if (deflated)
            inflateEnd(&z);
        throw;
    }
    if (deflated)
        inflateEnd(&z);
    if (code == zipresult::Ok && (!ended || written != entry.size || crc != entry.crc))
        code = zipresult::Damaged;
    return code;
}

} // namespace archive
