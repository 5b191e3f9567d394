#include "staging.h"

#include "result_codes.h"
#include "runlog.h"
#include "runtime_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

struct StagedInstall::Step {
    QString relativePath;
    bool folder = false;
    size_t staged = 0;
    std::optional<uint32_t> unixMode;
};

struct StagedInstall::Done {
    QByteArray target;
    QByteArray previous; // where the replaced file waits; empty for a new file
};

namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

bool lstatPath(const QString& path, struct stat* st) {
    return ::lstat(native(path), st) == 0;
}

constexpr int StagingShards = 64;

} // namespace

StagedInstall::StagedInstall(const QString& destinationHost)
    : m_destination(QDir::cleanPath(destinationHost)) {
    if (!QFileInfo(m_destination).isDir())
        platform::raise(platform::err::PathNotFound);
    m_staging = std::make_unique<QTemporaryDir>(m_destination + QStringLiteral("/.majkrv-XXXXXX"));
    if (!m_staging->isValid())
        platform::raise(platform::err::PathFileAccess);
    // Staged files are spread over subfolders: creating a file locks its folder, and the
    // extraction workers would otherwise all wait on the one staging folder.
    for (int shard = 0; shard < StagingShards; ++shard)
        if (::mkdir(native(m_staging->path() + QLatin1Char('/') + QString::number(shard)), 0700) !=
            0)
            platform::raise(platform::err::PathFileAccess);
}

StagedInstall::~StagedInstall() {
    if (m_keepStaging)
        m_staging->setAutoRemove(false);
}

QString StagedInstall::stagingFile(size_t n) const {
    return m_staging->path() + QLatin1Char('/') + QString::number(n % StagingShards) +
           QLatin1Char('/') + QString::number(n);
}

void StagedInstall::addFolder(const QString& relativePath) {
    m_plan.push_back({relativePath, true, 0, std::nullopt});
}

void StagedInstall::addFile(const QString& relativePath, size_t n,
                            std::optional<uint32_t> unixMode) {
    m_plan.push_back({relativePath, false, n, unixMode});
}

// The destination is a Windows drive seen through a case-sensitive file system: an entry names
// an existing file or folder whatever the case of its letters, since names on that drive never
// differ by case alone.
QString StagedInstall::targetFor(const QString& relativePath) {
    const qsizetype cut = relativePath.lastIndexOf(QLatin1Char('/'));
    const QString folder = cut < 0 ? m_destination : resolvedFolder(relativePath.left(cut));
    return resolve(folder, relativePath.mid(cut + 1));
}

// A folder of the plan, resolved once per commit: its files share it.
QString StagedInstall::resolvedFolder(const QString& relativeFolder) {
    const auto known = m_resolved.constFind(relativeFolder);
    if (known != m_resolved.cend())
        return known.value();
    const qsizetype cut = relativeFolder.lastIndexOf(QLatin1Char('/'));
    const QString parent = cut < 0 ? m_destination : resolvedFolder(relativeFolder.left(cut));
    const QString path = resolve(parent, relativeFolder.mid(cut + 1));
    m_resolved.insert(relativeFolder, path);
    return path;
}

// The name itself when it exists, else an existing name that differs only by case, else the
// name itself (to be created).
QString StagedInstall::resolve(const QString& folder, const QString& part) {
    const QString exact = folder + QLatin1Char('/') + part;
    struct stat st;
    if (lstatPath(exact, &st))
        return exact;
    const auto& names = namesIn(folder);
    const auto match = names.constFind(part.toCaseFolded());
    return match != names.cend() ? folder + QLatin1Char('/') + match.value() : exact;
}

const QHash<QString, QString>& StagedInstall::namesIn(const QString& folder) {
    auto it = m_names.find(folder);
    if (it == m_names.end()) {
        QHash<QString, QString> names;
        for (const QString& n : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                       QDir::System | QDir::NoDotAndDotDot))
            names.insert(n.toCaseFolded(), n);
        it = m_names.insert(folder, names);
    }
    return it.value();
}

void StagedInstall::noteCreated(const QString& target) {
    const qsizetype cut = target.lastIndexOf(QLatin1Char('/'));
    auto it = m_names.find(target.left(cut));
    if (it != m_names.end()) {
        const QString name = target.mid(cut + 1);
        it->insert(name.toCaseFolded(), name);
    }
}

bool StagedInstall::makeParents(const QString& target) {
    if (m_folders.contains(target.left(target.lastIndexOf(QLatin1Char('/')))))
        return true;
    const QString relative = target.mid(m_destination.size() + 1);
    const QStringList parts = relative.split(QLatin1Char('/'));
    QString path = m_destination;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        path += QLatin1Char('/') + parts[i];
        struct stat st;
        if (::stat(native(path), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return false;
            m_folders.insert(path);
            continue;
        }
        if (::mkdir(native(path), 0755) != 0)
            return false;
        m_createdFolders << path;
        m_folders.insert(path);
        noteCreated(path);
    }
    return true;
}

bool StagedInstall::place(const Step& step, size_t ordinal) {
    const QString target = targetFor(step.relativePath);
    if (!makeParents(target))
        return false;
    struct stat st;
    const bool exists = ::stat(native(target), &st) == 0;
    if (!exists && errno != ENOENT)
        return false;

    if (step.folder) {
        if (exists)
            return S_ISDIR(st.st_mode);
        if (::mkdir(native(target), 0755) != 0)
            return false;
        m_createdFolders << target;
        noteCreated(target);
        return true;
    }

    const QByteArray staged = native(stagingFile(step.staged));
    const QByteArray targetBytes = native(target);
    if (exists) {
        if (!S_ISREG(st.st_mode))
            return false; // a folder (or a device) in the way
        // Keep what the installation had: an archive made on Windows carries no permissions,
        // and Korvane's executable must stay executable.
        ::chmod(staged, st.st_mode & 07777);
        if (::chown(staged, st.st_uid, st.st_gid) != 0) {
            // Not the owner: the file stays ours, with the old permissions.
        }
        const QByteArray previous =
            native(m_staging->path() + QStringLiteral("/old-") + QString::number(ordinal));
        if (::rename(targetBytes, previous) != 0)
            return false;
        if (::rename(staged, targetBytes) != 0) {
            if (::rename(previous, targetBytes) != 0)
                m_done.push_back({targetBytes, previous}); // rollback tries again
            return false;
        }
        m_done.push_back({targetBytes, previous});
        return true;
    }

    ::chmod(staged, step.unixMode.value_or(0644));
    if (::rename(staged, targetBytes) != 0)
        return false;
    m_done.push_back({targetBytes, {}});
    noteCreated(target);
    return true;
}

void StagedInstall::rollback() {
    for (auto it = m_done.rbegin(); it != m_done.rend(); ++it) {
        if (it->previous.isEmpty()) {
            ::unlink(it->target);
        } else if (::rename(it->previous, it->target) != 0) {
            // The old file stays in the staging folder rather than being lost.
            m_keepStaging = true;
            platform::runlog::write(QStringLiteral("installation"),
                                    {{"restauration impossible", QFile::decodeName(it->target)},
                                     {"copie", QFile::decodeName(it->previous)}});
        }
    }
    m_done.clear();
    for (auto it = m_createdFolders.crbegin(); it != m_createdFolders.crend(); ++it)
        ::rmdir(native(*it));
    m_createdFolders.clear();
}

int16_t StagedInstall::commit() {
    m_names.clear();
    m_resolved.clear();
    m_folders.clear();
    for (size_t i = 0; i < m_plan.size(); ++i) {
        if (!place(m_plan[i], i)) {
            rollback();
            return zipresult::FileAccess;
        }
    }
    m_done.clear();
    m_createdFolders.clear();
    return zipresult::Ok;
}
