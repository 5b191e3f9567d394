#include "staging.h"

#include "files.h"
#include "result_codes.h"
#include "runlog.h"
#include "runtime_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>


struct StagedInstall::Step {
    QString relativePath;
    bool folder = false;
    size_t staged = 0;
    std::optional<uint32_t> unixMode;
};

struct StagedInstall::Done {
    QString target;
    QString previous; // where the replaced file waits; empty for a new file
};

namespace files = platform::files;

namespace {

constexpr int StagingShards = 64;

} // namespace

StagedInstall::StagedInstall(const QString& destinationHost)
    : m_destination(QDir::cleanPath(destinationHost)) {
    if (!QFileInfo(m_destination).isDir())
        platform::raise(platform::err::PathNotFound);
    // A drive root ("C:/") is joined to names as "C:" + "/name".
    if (m_destination.size() > 1 && m_destination.endsWith(QLatin1Char('/')))
        m_destination.chop(1);
    m_staging = std::make_unique<QTemporaryDir>(m_destination + QStringLiteral("/.majkrv-XXXXXX"));
    if (!m_staging->isValid())
        platform::raise(platform::err::PathFileAccess);
    // Staged files are spread over subfolders: creating a file locks its folder, and the
    // extraction workers would otherwise all wait on the one staging folder.
    for (int shard = 0; shard < StagingShards; ++shard)
        if (!files::makeFolder(m_staging->path() + QLatin1Char('/') + QString::number(shard), 0700))
            platform::raise(platform::err::PathFileAccess);
}

StagedInstall::~StagedInstall() {
    if (m_keepStaging)
        m_staging->setAutoRemove(false);
}

QString StagedInstall::stagingFolder() const {
    return m_staging->path();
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
    if (files::exists(exact))
        return exact;
    const auto& names = namesIn(folder);
    const auto match = names.constFind(part.toCaseFolded());
    return match != names.cend() ? folder + QLatin1Char('/') + match.value() : exact;
}

const QHash<QString, QString>& StagedInstall::namesIn(const QString& folder) {
    auto it = m_names.find(folder);
    if (it == m_names.end()) {
        QHash<QString, QString> names;
        for (const QString& n : QDir(folder + QLatin1Char('/')).entryList(QDir::AllEntries | QDir::Hidden |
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
        const files::Kind kind = files::kindOf(path);
        if (kind != files::Kind::Missing) {
            if (kind != files::Kind::Folder)
                return false;
            m_folders.insert(path);
            continue;
        }
        if (!files::makeFolder(path))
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
    const files::Kind kind = files::kindOf(target);
    const bool exists = kind != files::Kind::Missing;

    if (step.folder) {
        if (exists)
            return kind == files::Kind::Folder;
        if (!files::makeFolder(target))
            return false;
        m_createdFolders << target;
        noteCreated(target);
        return true;
    }

    const QString staged = stagingFile(step.staged);
    if (exists) {
        if (kind != files::Kind::File)
            return false; // a folder (or a device) in the way
        if (files::inUse(target))
            return false; // another program holds it
        // Keep what the installation had: an archive made on Windows carries no permissions,
        // and Korvane's executable must stay executable.
        files::copyOwnerAndMode(target, staged);
        const QString previous =
            m_staging->path() + QStringLiteral("/old-") + QString::number(ordinal);
        if (!files::rename(target, previous))
            return false;
        if (!files::rename(staged, target)) {
            if (!files::rename(previous, target))
                m_done.push_back({target, previous}); // rollback tries again
            return false;
        }
        m_done.push_back({target, previous});
        return true;
    }

    files::setMode(staged, step.unixMode.value_or(0644));
    if (!files::rename(staged, target))
        return false;
    m_done.push_back({target, {}});
    noteCreated(target);
    return true;
}

void StagedInstall::rollback() {
    for (auto it = m_done.rbegin(); it != m_done.rend(); ++it) {
        if (it->previous.isEmpty()) {
            files::removeFile(it->target);
        } else if (!files::rename(it->previous, it->target)) {
            // The old file stays in the staging folder rather than being lost.
            m_keepStaging = true;
            platform::runlog::write(QStringLiteral("installation"),
                                    {{"restauration impossible", it->target},
                                     {"copie", it->previous}});
        }
    }
    m_done.clear();
    for (auto it = m_createdFolders.crbegin(); it != m_createdFolders.crend(); ++it)
        files::removeFolder(*it);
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
