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

Listing readListing(const platform::files::ReadFile& file) {
    Listing listing;
    Directory directory = readDirectory(file);
    if ((listing.result = directory.result) != zipresult::Ok)
        return listing;

    // Where each entry's bytes end at the latest: the next header in the file.
    std::vector<uint64_t> starts;
    starts.reserve(directory.entries.size() + 1);
    for (const DirectoryEntry& d : directory.entries)
        starts.push_back(d.localOffset);
    starts.push_back(std::max<uint64_t>(directory.offset, file.size()));
    std::sort(starts.begin(), starts.end());

    LocalTimes localTimes;
    QHash<QString, size_t> position; // path -> slot in listing.entries
    listing.entries.reserve(directory.entries.size());
    for (size_t i = 0; i < directory.entries.size(); ++i) {
        DirectoryEntry& d = directory.entries[i];
        Entry entry;
        entry.index = i;
        const uint32_t unixMode = d.externalAttributes >> 16;
        if (d.system == MadeOnUnix) {
            if ((unixMode & UnixTypeMask) == UnixLink) {
                listing.result = zipresult::Damaged;
                return listing;
            }
            if (unixMode & 0777)
                entry.unixMode = unixMode & 0777; // no set-id bits from a download
        }
        const QString& name = d.name;
        entry.directory = name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\')) ||
                          (d.system == MadeOnUnix && (unixMode & UnixTypeMask) == UnixFolder);

        const std::optional<QString> path = safeRelativePath(name);
        if (!path || (path->isEmpty() && !entry.directory)) {
            listing.result = zipresult::Damaged;
            return listing;
        }
        if (path->isEmpty())
            continue; // "./" names the destination itself
        entry.path = *path;
        entry.size = entry.directory ? 0 : d.size;
        entry.encryption = d.encryption;
        entry.encrypted = d.encryption != Encryption::None;
        entry.compressionMethod = d.method;
        entry.compressedSize = d.compressedSize;
        entry.crc = d.crc;
        entry.dosTime = d.dosTime;
        entry.localOffset = d.localOffset;
        entry.dataLimit = *std::upper_bound(starts.begin(), starts.end() - 1, d.localOffset);
        entry.modified = d.modified;
        entry.dosModified = localTimes.seconds(d.dosDate, d.dosTime);

        auto existing = position.find(entry.path);
        if (existing != position.end()) {
            Entry& earlier = listing.entries[existing.value()];
            if (earlier.directory != entry.directory) {
                listing.result = zipresult::Damaged;
                return listing;
            }
            earlier = std::move(entry);
        } else {
            position.insert(entry.path, listing.entries.size());
            listing.entries.push_back(std::move(entry));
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
