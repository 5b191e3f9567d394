// Archive entry names: which names the extraction accepts, alone and inside a real archive.
//
// Input: one entry per line. The first byte of a line says what the entry is (bit 0: a folder;
// bit 1: made on Unix, with permission bits; bit 2, with bit 1: a symbolic link); the rest is
// the name, stored in the archive byte for byte. Properties:
//   - a name that safeRelativePath accepts, put under the destination, stays strictly under it,
//     also when the system cuts it at a NUL;
//   - an archive made of those entries (libzip, written to disk) is either refused, or listed
//     as paths that are clean (no name ending with a dot or a blank, which Windows drops),
//     safe, unique, never a file standing where another entry needs a
//     folder, with at least one file; an archive holding a symbolic link is always refused.

#include "archive_zip.h"
#include "files.h"
#include "result_codes.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

QTemporaryDir* folder = nullptr;
const QString destination = QStringLiteral("/srv/destination");

[[noreturn]] void fail(const char* what, const QString& name) {
    std::fprintf(stderr, "property broken: %s [%s]\n", what, name.toUtf8().constData());
    std::abort();
}

bool staysUnder(const QString& relative) {
    const QString path = QDir::cleanPath(destination + u'/' + relative);
    return path.startsWith(destination + u'/') && !relative.startsWith(u'/');
}

void checkAcceptedPath(const QString& relative, const QString& original) {
    if (!staysUnder(relative))
        fail("accepted name leaves the destination", original);
    const QByteArray native = QFile::encodeName(relative);
    const QString cut = QFile::decodeName(QByteArray(native.constData()));
    if (!cut.isEmpty() && !staysUnder(cut))
        fail("accepted name leaves the destination at its NUL", original);
}

struct Wanted {
    QByteArray name;
    bool folder = false, madeOnUnix = false, link = false;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder = new QTemporaryDir;
    return folder->isValid() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    QList<Wanted> wanted;
    for (const QByteArray& line : input.split('\n')) {
        if (line.isEmpty() || wanted.size() == 32)
            continue;
        const auto kind = static_cast<unsigned char>(line[0]);
        Wanted w{line.mid(1), bool(kind & 1), bool(kind & 2), (kind & 6) == 6};
        wanted << w;
        const QString name = QString::fromUtf8(w.name);
        if (const auto path = archive::safeRelativePath(name); path && !path->isEmpty())
            checkAcceptedPath(*path, name);
    }

    const QString archivePath = folder->filePath(QStringLiteral("a.zip"));
    QFile::remove(archivePath);
    int error = 0;
    zip_t* z =
        zip_open(QFile::encodeName(archivePath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z)
        return 0;
    static const char content[] = "contenu";
    QList<qint64> lineOfIndex; // libzip index -> entry of the input
    bool anyLink = false;
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        const Wanted& w = wanted[i];
        zip_int64_t index;
        if (w.folder) {
            index = zip_dir_add(z, w.name.constData(), ZIP_FL_ENC_RAW);
        } else {
            zip_source_t* source = zip_source_buffer(z, content, sizeof content - 1, 0);
            index = source ? zip_file_add(z, w.name.constData(), source, ZIP_FL_ENC_RAW) : -1;
            if (index < 0 && source)
                zip_source_free(source);
        }
        if (index < 0)
            continue; // names libzip itself will not store (empty, duplicate)
        lineOfIndex.resize(index + 1, -1);
        lineOfIndex[index] = i;
        if (w.madeOnUnix) {
            const uint32_t mode = w.link     ? (S_IFLNK | 0777)
                                  : w.folder ? (S_IFDIR | 0755)
                                             : (S_IFREG | 0644);
            zip_file_set_external_attributes(z, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, mode << 16);
            anyLink = anyLink || w.link;
        } else {
            zip_file_set_external_attributes(z, zip_uint64_t(index), 0, ZIP_OPSYS_DOS, 0);
        }
    }
    if (zip_close(z) != 0) {
        zip_discard(z);
        return 0;
    }
    if (!QFileInfo::exists(archivePath))
        return 0; // nothing stored at all

    const archive::Listing listing =
        archive::readListing(*platform::files::ReadFile::open(archivePath));
    if (listing.result != zipresult::Ok)
        return 0;
    if (anyLink)
        fail("an archive with a symbolic link is accepted", QString::fromUtf8(input));

    QSet<QString> paths;
    QSet<QString> files;
    bool anyFile = false;
    for (const archive::Entry& e : listing.entries) {
        const QString path = e.path().toString();
        if (path.isEmpty() || path.startsWith(u'/') || path.contains(u'\\') ||
            path.contains(QChar(u'\0')))
            fail("unclean path", path);
        for (const QString& part : path.split(u'/'))
            if (part.isEmpty() || part == u"." || part == u".." || part.endsWith(u'.') ||
                part.endsWith(u' '))
                fail("unclean component (empty, relative, or with Windows' trailing dot or blank)",
                     path);
        if (archive::safeRelativePath(path) != path)
            fail("listed path is not its own safe form", path);
        checkAcceptedPath(path, path);
        if (paths.contains(path))
            fail("path listed twice", path);
        paths.insert(path);
        if (!e.directory) {
            files.insert(path);
            anyFile = true;
        }
        if (e.index >= zip_uint64_t(lineOfIndex.size()) || lineOfIndex[qsizetype(e.index)] < 0)
            fail("entry that was never added", path);
    }
    for (const QString& p : paths)
        for (qsizetype cut = p.indexOf(u'/'); cut > 0; cut = p.indexOf(u'/', cut + 1))
            if (files.contains(p.left(cut)))
                fail("a file stands where a folder is needed", p);
    if (!anyFile)
        fail("accepted without a single file", QString::fromUtf8(input));
    return 0;
}
