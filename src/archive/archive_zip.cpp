#include "archive_zip.h"

#include "files.h"
#include "result_codes.h"
#include "runtime_error.h"
#include "stages.h"

#include <QFile>
#include <QHash>
#include <QStringList>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

namespace archive {

namespace {

constexpr qint64 ChunkSize = 256 * 1024;
constexpr uint8_t MadeOnUnix = 3;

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

// The file type in the Unix mode an archive made on Unix stores, whatever the host system is.
constexpr uint32_t UnixTypeMask = 0170000;
constexpr uint32_t UnixLink = 0120000;
constexpr uint32_t UnixFolder = 0040000;

// libzip reads the archive through the open file, at its own offset.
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

} // namespace

bool appendRelativePath(QStringView name, QString& out) {
    // The system would cut the path at a NUL, leaving whatever comes before it ("..").
    if (name.contains(QChar(u'\0')))
        return false;
    auto separator = [](QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); };
    if (!name.isEmpty() && separator(name.front()))
        return false;
    const qsizetype start = out.size();
    for (qsizetype from = 0; from < name.size();) {
        qsizetype to = from;
        while (to < name.size() && !separator(name[to]))
            ++to;
        const QStringView part = name.sliced(from, to - from);
        from = to + 1;
        if (part == QLatin1String("..")) {
            out.truncate(start);
            return false;
        }
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        // Windows drops the trailing dots and blanks of a name: "orba.exe." is orba.exe. A name
        // of dots and blanks only (". .", "...") is left with nothing, and names no folder.
        qsizetype end = part.size();
        while (end > 0 && (part[end - 1] == QLatin1Char('.') || part[end - 1] == QLatin1Char(' ')))
            --end;
        if (end == 0)
            continue;
        if (out.size() > start)
            out.append(QLatin1Char('/'));
        out.append(part.first(end));
    }
    // The drive letter is looked for in the clean form: ".\C:\x" is "C:/x" once cleaned.
    const QStringView path = QStringView(out).sliced(start);
    if (path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter()) {
        out.truncate(start);
        return false;
    }
    return true;
}

std::optional<QString> safeRelativePath(QStringView name) {
    QString path;
    if (!appendRelativePath(name, path))
        return std::nullopt;
    return path;
}

// Makes the listing from the central directory as it is read: each path is cleaned into the
// block, its entry kept in a few numbers; the paths are found again through a table of slots
// rather than a node per entry.
class ListingBuilder : public DirectoryVisitor {
public:
    ListingBuilder(Listing& listing, uint64_t fileSize)
        : m_listing(listing), m_fileSize(fileSize) {}

    void begin(uint64_t count, uint64_t offset) override {
        // A listing holds its positions in 32 bits: more entries could not be held anyway.
        if (count >= Free)
            platform::raise(platform::err::OutOfMemory);
        m_listing.entries.reserve(size_t(count));
        m_starts.reserve(size_t(count) + 1);
        m_pathStarts.reserve(size_t(count));
        size_t capacity = 16;
        while (capacity < 2 * count)
            capacity *= 2;
        m_slots.assign(capacity, Free);
        m_listing.directoryOffset = offset;
    }

    void entry(const DirectoryEntry& d, QStringView name, QByteArrayView) override {
        const uint32_t index = m_next++;
        m_starts.push_back(d.localOffset);
        if (m_refused)
            return;
        Entry entry;
        entry.index = index;
        const uint32_t unixMode = d.externalAttributes >> 16;
        if (d.system == MadeOnUnix) {
            if ((unixMode & UnixTypeMask) == UnixLink)
                return refuse();
            if (unixMode & 0777) {
                entry.m_unixMode = unixMode & 0777; // no set-id bits from a download
                entry.m_hasUnixMode = true;
            }
        }
        entry.directory = name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\')) ||
                          (d.system == MadeOnUnix && (unixMode & UnixTypeMask) == UnixFolder);

        QString& paths = m_listing.paths;
        const qsizetype start = paths.size();
        if (!appendRelativePath(name, paths))
            return refuse();
        const QStringView path = QStringView(paths).sliced(start);
        if (path.isEmpty() && !entry.directory)
            return refuse();
        if (path.isEmpty())
            return;                                 // "./" names the destination itself
        entry.m_pathLength = uint16_t(path.size()); // no longer than the name's 16-bit length
        entry.size = entry.directory ? 0 : d.size;
        entry.encryption = d.encryption;
        entry.compressionMethod = d.method;
        entry.compressedSize = d.compressedSize;
        entry.crc = d.crc;
        entry.dosTime = d.dosTime;
        entry.localOffset = d.localOffset;
        entry.exactTime = d.modified.has_value();
        entry.modified = d.modified ? *d.modified : m_localTimes.seconds(d.dosDate, d.dosTime);

        uint32_t& slot = slotOf(path);
        if (slot != Free) {
            Entry& earlier = m_listing.entries[slot];
            if (earlier.directory != entry.directory)
                return refuse();
            paths.truncate(start); // the same path, kept once
            earlier = entry;
        } else {
            slot = uint32_t(m_listing.entries.size());
            m_pathStarts.push_back(start);
            m_listing.entries.push_back(entry);
        }
    }

    // Once the whole directory is read without refusal.
    int16_t finish() {
        std::vector<Entry>& entries = m_listing.entries;
        if (m_refused)
            return zipresult::Damaged;
        // A file cannot also be the folder of another entry.
        bool anyFile = false;
        for (size_t n = 0; n < entries.size(); ++n) {
            const QStringView path = pathOf(n);
            anyFile = anyFile || !entries[n].directory;
            for (qsizetype cut = path.indexOf(QLatin1Char('/')); cut > 0;
                 cut = path.indexOf(QLatin1Char('/'), cut + 1)) {
                const uint32_t parent = slotOf(path.first(cut));
                if (parent != Free && !entries[parent].directory)
                    return zipresult::Damaged;
            }
            m_listing.totalSize += entries[n].size;
        }
        // An archive without a single file is no update (an empty download opens as one).
        if (!anyFile)
            return zipresult::Damaged;
        m_slots = {};

        // Where each entry's bytes end at the latest: the next header in the file.
        m_starts.push_back(std::max<uint64_t>(m_listing.directoryOffset, m_fileSize));
        std::sort(m_starts.begin(), m_starts.end());
        for (Entry& e : entries)
            e.dataLimit = *std::upper_bound(m_starts.begin(), m_starts.end() - 1, e.localOffset);
        m_starts = {};

        // The block is whole: the entries may point into it.
        m_listing.paths.squeeze();
        entries.shrink_to_fit();
        const QChar* block = m_listing.paths.constData();
        for (size_t n = 0; n < entries.size(); ++n)
            entries[n].m_path = block + m_pathStarts[n];
        m_pathStarts = {};
        return zipresult::Ok;
    }

private:
    static constexpr uint32_t Free = UINT32_MAX;

    void refuse() { m_refused = true; }

    QStringView pathOf(size_t n) const {
        return QStringView(m_listing.paths)
            .sliced(m_pathStarts[n], m_listing.entries[n].m_pathLength);
    }
    // The slot of the table for this path: the entry's position, or Free where it would go.
    uint32_t& slotOf(QStringView path) {
        const size_t mask = m_slots.size() - 1;
        for (size_t at = qHash(path) & mask;; at = (at + 1) & mask) {
            uint32_t& slot = m_slots[at];
            if (slot == Free || pathOf(slot) == path)
                return slot;
        }
    }

    Listing& m_listing;
    LocalTimes m_localTimes;
    std::vector<uint64_t> m_starts;      // every entry's local header, skipped ones too
    std::vector<qsizetype> m_pathStarts; // each entry's path in the block, until it is whole
    std::vector<uint32_t> m_slots;       // open addressing, twice the entries or more
    uint64_t m_fileSize;
    uint32_t m_next = 0;
    bool m_refused = false;
};

Listing readListing(const platform::files::ReadFile& file) {
    Listing listing;
    ListingBuilder builder(listing, file.size());
    listing.result = readDirectory(file, builder);
    if (listing.result == zipresult::Ok)
        listing.result = builder.finish();
    if (listing.result != zipresult::Ok) {
        const int16_t refusal = listing.result;
        listing = {};
        listing.result = refusal;
    }
    return listing;
}

bool alreadyInstalled(std::shared_ptr<const platform::files::ReadFile> archive,
                      const QString& relativePath, const QString& hostFile) {
    const std::optional<QString> wanted = safeRelativePath(relativePath);
    if (!wanted || wanted->isEmpty() || !archive)
        return false;
    std::optional<Listing> read;
    if (platform::capture([&] { read = readListing(*archive); }) || !read ||
        read->result != zipresult::Ok)
        return false;
    // The last entry of that name, by any case, is the one an extraction leaves.
    const Entry* entry = nullptr;
    for (const Entry& e : read->entries)
        if (!e.directory && e.path().compare(*wanted, Qt::CaseInsensitive) == 0)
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

LibzipReader::LibzipReader(std::shared_ptr<const platform::files::ReadFile> file,
                           std::optional<QByteArray> password)
    : m_file(std::move(file)), m_password(std::move(password)) {}

LibzipReader::~LibzipReader() {
    if (m_zip)
        zip_discard(m_zip);
}

int16_t LibzipReader::open() {
    if (m_opened != 1)
        return m_opened;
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
        if (code == ZIP_ER_READ || code == ZIP_ER_SEEK || code == ZIP_ER_TELL)
            platform::raise(platform::err::PathFileAccess);
        return m_opened = codeFor(code);
    }
    // The bytes go to libzip as they are: the archives are encrypted with the Windows-1252
    // bytes of the password, which contain no NUL.
    zip_set_default_password(m_zip, m_password ? m_password->constData() : nullptr);
    return m_opened = zipresult::Ok;
}

int16_t LibzipReader::checkPassword(const Entry& entry) {
    std::lock_guard guard(m_lock);
    if (const int16_t opened = open(); opened != zipresult::Ok)
        return opened;
    zip_file_t* file = zip_fopen_index(m_zip, entry.index, 0);
    if (!file)
        return codeFor(zip_error_code_zip(zip_get_error(m_zip)));
    // What a wrong password decrypts does not decode, or not to the CRC libzip checks at the
    // end of a small entry.
    std::vector<uint8_t> buffer(ChunkSize);
    int16_t code = zipresult::Ok;
    for (uint64_t read = 0; read < PasswordProbe;) {
        const zip_int64_t n = zip_fread(file, buffer.data(), zip_uint64_t(buffer.size()));
        if (n < 0) {
            const int error = zip_error_code_zip(zip_file_get_error(file));
            code = error == ZIP_ER_CRC || error == ZIP_ER_COMPRESSED_DATA ? zipresult::WrongPassword
                                                                          : codeFor(error);
            break;
        }
        if (n == 0)
            break;
        read += uint64_t(n);
    }
    zip_fclose(file);
    return code;
}

int16_t LibzipReader::extract(const Entry& entry, Stage& out, const std::atomic<bool>* stop) {
    std::lock_guard guard(m_lock);
    if (const int16_t opened = open(); opened != zipresult::Ok)
        return opened;
    zip_file_t* source = zip_fopen_index(m_zip, entry.index, 0);
    if (!source)
        return codeFor(zip_error_code_zip(zip_get_error(m_zip)));
    std::vector<uint8_t> buffer(ChunkSize);
    int16_t code = zipresult::Ok;
    try {
        for (;;) {
            if (stop && *stop) {
                code = zipresult::Abandoned;
                break;
            }
            const zip_int64_t n = zip_fread(source, buffer.data(), zip_uint64_t(buffer.size()));
            if (n < 0) {
                code = codeFor(zip_error_code_zip(zip_file_get_error(source)));
                break;
            }
            if (n == 0) {
                out.end();
                break;
            }
            out.take(buffer.data(), size_t(n));
        }
    } catch (const Refusal& refusal) {
        code = refusal.code;
    } catch (...) {
        zip_fclose(source);
        throw;
    }
    const int closed = zip_fclose(source);
    if (code == zipresult::Ok && closed != 0)
        code = codeFor(closed);
    return code;
}

} // namespace archive
