#include "files.h"

#include "files_system.h"
#include "lock.h"
#include "runtime_error.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <utility>

namespace platform::files {

namespace {

[[noreturn]] void raiseForLastError() {
    raise(isDiskFull(lastError()) ? err::DiskFull : err::PathFileAccess);
}

// A folder is made under a name that marks it half made, locked, and only then given its
// name: a folder under its final name is always locked while its run lives.
constexpr QLatin1StringView HalfMade("._");

// Written in each folder create makes before anything else, and looked for before one is taken
// for a dead run's: a folder that only bears a like name (a user's, a script's) is never ours.
const QString kMark = QStringLiteral(".majkrv-dossier");
const QByteArray kMarkText = "MajKRV: dossier d'une execution\n";

QString markIn(const QString& folder) {
    return folder + QLatin1Char('/') + kMark;
}

// A half-made folder that is not to be: its mark, then the folder, unless another run has
// removed it already.
void discardHalfMade(const QString& folder) {
    removeFile(markIn(folder));
    removeFolder(folder);
}

} // namespace

QString system::randomSuffix() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString suffix;
    for (int i = 0; i < 6; ++i)
        suffix += QLatin1Char(letters[QRandomGenerator::system()->bounded(62)]);
    return suffix;
}

std::shared_ptr<const ReadFile> ReadFile::open(const QString& hostPath) {
    return opened(hostPath, false);
}

std::shared_ptr<const ReadFile> ReadFile::openWhileWritten(const QString& hostPath) {
    return opened(hostPath, true);
}

bool ReadFile::readExactly(uint64_t offset, void* buffer, size_t n) const {
    auto* to = static_cast<char*>(buffer);
    for (size_t got = 0; got < n;) {
        const int64_t r = readAt(offset + got, to + got, n - got);
        if (r < 0)
            raise(err::PathFileAccess);
        if (r == 0)
            return false;
        got += size_t(r);
    }
    return true;
}

void writeDurably(const QString& hostPath, const QByteArray& bytes) {
    bool given = false;
    writeDurably(hostPath, [&]() -> QByteArrayView {
        if (std::exchange(given, true))
            return {};
        return bytes;
    });
}

bool canCreateIn(const QString& folder) {
    QTemporaryFile probe(folder + QStringLiteral("/.majkrv-droits-XXXXXX"));
    return probe.open();
}

LockedFolder::LockedFolder(QString path, std::unique_ptr<FolderLock> lock, bool autoRemove)
    : m_path(std::move(path)), m_lock(std::move(lock)), m_autoRemove(autoRemove) {}

LockedFolder::~LockedFolder() {
    if (m_autoRemove)
        remove();
}

bool LockedFolder::remove() {
    m_autoRemove = false;
    // Removed while still locked, so that no other run takes it for an abandoned one meanwhile.
    const bool removed = !exists(m_path) || QDir(m_path).removeRecursively();
    m_lock.reset();
    return removed;
}

std::unique_ptr<LockedFolder> LockedFolder::create(const QString& parentFolder,
                                                   const QString& prefix) {
    const QString parent = QDir::cleanPath(parentFolder);
    if (!isFolder(parent) && !QDir(parent + QLatin1Char('/')).exists())
        raise(err::PathNotFound);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString suffix = system::randomSuffix();
        const QString halfMade = parent + QLatin1Char('/') + HalfMade + prefix + suffix;
        const QString final = parent + QLatin1Char('/') + prefix + suffix;
        switch (system::makeNewPrivateFolder(halfMade)) {
        case system::Made::Made:
            break;
        case system::Made::Exists:
            continue;
        case system::Made::Failed:
            raiseForLastError();
        }
        if (!createPrivateFile(markIn(halfMade), kMarkText)) {
            const int error = lastError();
            removeFolder(halfMade);
            raise(isDiskFull(error) ? err::DiskFull : err::PathFileAccess);
        }
        auto lock = FolderLock::tryLock(halfMade);
        // Taken for abandoned by another run in between: that run removes it, try another.
        if (!lock)
            continue;
        if (exists(final) || !rename(halfMade, final)) {
            discardHalfMade(halfMade);
            continue;
        }
        return std::unique_ptr<LockedFolder>(new LockedFolder(final, std::move(lock), true));
    }
    raise(err::PathFileAccess);
}

QStringList LockedFolder::made(const QString& parentFolder, const QString& prefix) {
    const QString parent = QDir::cleanPath(parentFolder);
    // Exactly the names create gives: the prefix and six letters or digits, whole or half made.
    const QRegularExpression shape(QRegularExpression::anchoredPattern(
        QStringLiteral("(%1)?%2[A-Za-z0-9]{6}")
            .arg(QRegularExpression::escape(HalfMade), QRegularExpression::escape(prefix))));
    QStringList found;
    // With its separator: "C:" alone would be the drive's current folder.
    const QStringList names =
        QDir(parent + QLatin1Char('/'))
            .entryList({prefix + QLatin1Char('*'), HalfMade + prefix + QLatin1Char('*')},
                       QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (!shape.match(name).hasMatch())
            continue;
        const QString path = parent + QLatin1Char('/') + name;
        if (system::isOwnFolder(path) && readPrivateFile(markIn(path), kMarkText.size() + 1) ==
                                             std::optional<QByteArray>(kMarkText))
            found << path;
    }
    return found;
}

std::vector<std::unique_ptr<LockedFolder>> LockedFolder::abandoned(const QString& parentFolder,
                                                                   const QString& prefix) {
    std::vector<std::unique_ptr<LockedFolder>> found;
    for (const QString& path : made(parentFolder, prefix))
        if (auto lock = FolderLock::tryLock(path))
            found.push_back(
                std::unique_ptr<LockedFolder>(new LockedFolder(path, std::move(lock), false)));
    return found;
}

} // namespace platform::files
