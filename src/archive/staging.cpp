#include "staging.h"

#include "files.h"
#include "pause.h"
#include "result_codes.h"
#include "runlog.h"
#include "runtime_error.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace files = platform::files;
using files::Kind;

// One step of the plan: a folder to make, or a staged file to move to its target, the file it
// replaces (if any) waiting in the staging folder meanwhile.
struct StagedInstall::Move {
    bool folder = false;
    QString target; // relative to the staging parent
    QString staged; // relative to the staging folder
    QString old;    // relative to the staging folder; empty for a new file or a folder
};

using Move = StagedInstall::Move;

namespace {

const QString kPrefix = QStringLiteral(".majkrv-");
const QString kJournal = QStringLiteral("journal");
const QString kState = QStringLiteral("etat");
const QByteArray kRollingBack = "annulation";
const QByteArray kDone = "termine";
const QString kJournalKind = QStringLiteral("majkrv-installation");
constexpr int kJournalFormat = 1;

constexpr int StagingShards = 64;

QString shardOf(size_t n) {
    return QString::number(n % StagingShards) + QLatin1Char('/');
}

// Where a plan's paths are on this host.
struct Places {
    QString base;    // the staging parent
    QString staging; // the staging folder
    QString target(const Move& m) const { return base + QLatin1Char('/') + m.target; }
    QString staged(const Move& m) const { return staging + QLatin1Char('/') + m.staged; }
    QString old(const Move& m) const { return staging + QLatin1Char('/') + m.old; }
};

// Where a file's move stands, from what is on disk: each rename is atomic, so every file is
// either where it was or where it goes.
enum class Stage { Before, Halfway, After, Unknown };

Stage stageOf(const Places& p, const Move& m) {
    const bool staged = files::exists(p.staged(m));
    if (m.old.isEmpty())
        return staged ? Stage::Before : Stage::After;
    const bool old = files::exists(p.old(m));
    if (staged)
        return old ? Stage::Halfway : Stage::Before;
    return old ? Stage::After : Stage::Unknown;
}

bool moveForward(const Places& p, const Move& m) {
    if (m.folder) {
        const Kind kind = files::kindOf(p.target(m));
        return kind == Kind::Folder || (kind == Kind::Missing && QDir().mkdir(p.target(m)));
    }
    switch (stageOf(p, m)) {
    case Stage::Before:
        if (!m.old.isEmpty() && !files::rename(p.target(m), p.old(m)))
            return false;
        if (!files::rename(p.staged(m), p.target(m))) {
            if (!m.old.isEmpty())
                files::rename(p.old(m), p.target(m)); // back to Before; else the rollback retries
            return false;
        }
        return true;
    case Stage::Halfway:
        return files::rename(p.staged(m), p.target(m));
    case Stage::After:
    case Stage::Unknown:
        return true;
    }
    return true;
}

// Puts back what the move changed. False when an old file cannot be put back.
bool moveBack(const Places& p, const Move& m) {
    if (m.folder) {
        QDir().rmdir(p.target(m)); // only when empty: anything else in it stays
        return true;
    }
    if (m.old.isEmpty()) {
        if (stageOf(p, m) == Stage::After && files::exists(p.target(m)))
            return QFile::remove(p.target(m));
        return true;
    }
    if (!files::exists(p.old(m)))
        return true; // never moved away
    return files::rename(p.old(m), p.target(m));
}

// Folders first, in order, then the files. The files' moves are independent of each other
// (their targets are distinct), so they could be shared among threads.
bool forwardAll(const Places& p, const std::vector<Move>& moves, bool live) {
    size_t fileMoves = 0;
    for (const Move& m : moves)
        fileMoves += m.folder ? 0 : 1;
    size_t done = 0;
    for (const Move& m : moves)
        if (m.folder && !moveForward(p, m))
            return false;
    for (const Move& m : moves) {
        if (m.folder)
            continue;
        if (!moveForward(p, m))
            return false;
        if (live && ++done == (fileMoves + 1) / 2)
            platform::pauseAt("installation-milieu");
    }
    return true;
}

bool backAll(const Places& p, const std::vector<Move>& moves) {
    bool all = true;
    for (auto it = moves.rbegin(); it != moves.rend(); ++it)
        if (!it->folder && !moveBack(p, *it)) {
            all = false;
            platform::runlog::write(
                QStringLiteral("installation"),
                {{"restauration impossible", p.target(*it)}, {"copie", p.old(*it)}});
        }
    for (auto it = moves.rbegin(); it != moves.rend(); ++it)
        if (it->folder)
            moveBack(p, *it);
    return all;
}

QByteArray journalText(const std::vector<Move>& moves) {
    auto line = [](const QJsonObject& o) {
        return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    };
    QByteArray text = line({{"journal", kJournalKind}, {"format", kJournalFormat}});
    for (const Move& m : moves) {
        QJsonObject o;
        if (m.folder) {
            o.insert(QStringLiteral("dossier"), m.target);
        } else {
            o.insert(QStringLiteral("fichier"), m.target);
            o.insert(QStringLiteral("prepare"), m.staged);
            if (!m.old.isEmpty())
                o.insert(QStringLiteral("ancien"), m.old);
        }
        text += line(o);
    }
    return text;
}

// A relative path of a journal: no way out of the folder it is relative to.
bool plainRelative(const QString& path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return false;
    for (const QString& part : path.split(QLatin1Char('/')))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

std::optional<std::vector<Move>> readJournal(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.isEmpty())
        return std::nullopt;
    const QJsonObject head = QJsonDocument::fromJson(lines.front()).object();
    if (head.value(QStringLiteral("journal")).toString() != kJournalKind ||
        head.value(QStringLiteral("format")).toInt() != kJournalFormat)
        return std::nullopt;
    std::vector<Move> moves;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(lines[i]).object();
        Move m;
        m.folder = o.contains(QStringLiteral("dossier"));
        m.target =
            o.value(m.folder ? QStringLiteral("dossier") : QStringLiteral("fichier")).toString();
        m.staged = o.value(QStringLiteral("prepare")).toString();
        m.old = o.value(QStringLiteral("ancien")).toString();
        if (!plainRelative(m.target) || (!m.folder && !plainRelative(m.staged)) ||
            (!m.old.isEmpty() && !plainRelative(m.old)))
            return std::nullopt;
        moves.push_back(m);
    }
    return moves;
}

QByteArray stateOf(const QString& staging) {
    QFile file(staging + QLatin1Char('/') + kState);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// The registry: the folders where a staging folder may be, one host path a line.
QStringList registered(const QString& registry) {
    QFile file(registry);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void writeRegistry(const QString& registry, const QStringList& folders) {
    if (folders.isEmpty()) {
        QFile::remove(registry);
        return;
    }
    files::writeDurably(registry, (folders.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

void registerFolder(const QString& registry, const QString& folder) {
    QStringList folders = registered(registry);
    if (!folders.contains(folder)) {
        folders << folder;
        writeRegistry(registry, folders);
    }
}

void unregisterFolder(const QString& registry, const QString& folder) {
    QStringList folders = registered(registry);
    if (folders.removeAll(folder) > 0) {
        if (const auto error = platform::capture([&] { writeRegistry(registry, folders); }))
            platform::runlog::write(QStringLiteral("installation"),
                                    {{"registre", registry}, {"numero", error->number}});
    }
}

bool anyStagingIn(const QString& folder) {
    return !QDir(folder + QLatin1Char('/'))
                .entryList(
                    {kPrefix + QLatin1Char('*'), QStringLiteral("._") + kPrefix + QLatin1Char('*')},
                    QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)
                .isEmpty();
}

// The common leading folders of these folders, compared as Windows compares names.
QStringList commonFolder(const QStringList& folders) {
    std::optional<QStringList> common;
    for (const QString& folder : folders) {
        const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (!common) {
            common = parts;
            continue;
        }
        qsizetype same = 0;
        while (same < common->size() && same < parts.size() &&
               (*common)[same].compare(parts[same], Qt::CaseInsensitive) == 0)
            ++same;
        *common = common->mid(0, same);
    }
    return common.value_or(QStringList{});
}

} // namespace

StagedInstall::StagedInstall(const QString& destinationHost, const QStringList& filePaths,
                             const QStringList& folderPaths, const QString& registry)
    : m_destination(QDir::cleanPath(destinationHost)), m_registry(registry) {
    if (files::kindOf(m_destination) != Kind::Folder)
        platform::raise(platform::err::PathNotFound);
    // A drive root ("C:/") is joined to names as "C:" + "/name".
    if (m_destination.size() > 1 && m_destination.endsWith(QLatin1Char('/')))
        m_destination.chop(1);
    // The deepest existing folder that holds every file to place and every folder to make (a
    // folder entry that exists already asks for nothing).
    auto parentOf = [](const QString& path) {
        const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
        return cut < 0 ? QString() : path.left(cut);
    };
    QStringList places;
    for (const QString& path : filePaths)
        places << parentOf(path);
    for (const QString& path : folderPaths)
        if (files::kindOf(resolvedFolder(path)) != Kind::Folder)
            places << parentOf(path);
    m_base = m_destination;
    const QStringList common = commonFolder(places);
    for (qsizetype i = 1; i <= common.size(); ++i) {
        const QString folder = resolvedFolder(common.mid(0, i).join(QLatin1Char('/')));
        if (files::kindOf(folder) != Kind::Folder)
            break;
        m_base = folder;
    }
    m_resolved.clear();
    m_names.clear();

    // Listed before the staging folder exists, so that a crash from here on leaves it found.
    if (!m_registry.isEmpty())
        registerFolder(m_registry, m_base);
    try {
        m_staging = files::LockedFolder::create(m_base, kPrefix);
        // Staged files are spread over subfolders: creating a file locks its folder, and the
        // extraction workers would otherwise all wait on the one staging folder.
        for (int shard = 0; shard < StagingShards; ++shard)
            if (!QDir(m_staging->path()).mkdir(QString::number(shard)))
                platform::raise(platform::err::PathFileAccess);
    } catch (...) {
        m_staging.reset();
        if (!m_registry.isEmpty())
            unregisterFolder(m_registry, m_base);
        throw;
    }
}

StagedInstall::~StagedInstall() {
    if (m_keepStaging) {
        m_staging->setAutoRemove(false);
        return;
    }
    finish();
}

void StagedInstall::finish() {
    if (!m_staging)
        return;
    if (!m_staging->remove()) {
        m_staging->setAutoRemove(false);
        return; // what stays is found again through the registry
    }
    m_staging.reset();
    if (!m_registry.isEmpty() && !anyStagingIn(m_base))
        unregisterFolder(m_registry, m_base);
}

QString StagedInstall::stagingFolder() const {
    return m_staging->path();
}

QString StagedInstall::stagingFile(size_t n) const {
    return m_staging->path() + QLatin1Char('/') + shardOf(n) + QString::number(n);
}

void StagedInstall::addFolder(const QString& relativePath) {
    m_entries.push_back({relativePath, true, 0, std::nullopt});
}

void StagedInstall::addFile(const QString& relativePath, size_t n,
                            std::optional<uint32_t> unixMode) {
    m_entries.push_back({relativePath, false, n, unixMode});
}

// The destination is a Windows drive seen through a case-sensitive file system: an entry names
// an existing file or folder whatever the case of its letters, since names on that drive never
// differ by case alone.
QString StagedInstall::targetFor(const QString& relativePath) {
    const qsizetype cut = relativePath.lastIndexOf(QLatin1Char('/'));
    const QString folder = cut < 0 ? m_destination : resolvedFolder(relativePath.left(cut));
    return resolve(folder, relativePath.mid(cut + 1));
}

// A folder of the plan, resolved once per plan: its files share it.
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
    // Where the system itself ignores case, any spelling exists: the disk's is looked up.
    if (!files::namesIgnoreCase() && files::exists(exact))
        return exact;
    const auto& names = namesIn(folder);
    const auto match = names.constFind(part.toCaseFolded());
    return match != names.cend() ? folder + QLatin1Char('/') + match.value() : exact;
}

const QHash<QString, QString>& StagedInstall::namesIn(const QString& folder) {
    auto it = m_names.find(folder);
    if (it == m_names.end()) {
        QHash<QString, QString> names;
        // "C:" alone would be the drive's current folder.
        for (const QString& n :
             QDir(folder + QLatin1Char('/'))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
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

// The folders down to the target: those missing are added to the plan. False when one of them
// is a file.
bool StagedInstall::planParents(const QString& target, std::vector<Move>& moves) {
    const qsizetype cut = target.lastIndexOf(QLatin1Char('/'));
    if (m_folders.contains(target.left(cut)))
        return true;
    const QStringList parts = target.mid(m_destination.size() + 1).split(QLatin1Char('/'));
    QString path = m_destination;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        path += QLatin1Char('/') + parts[i];
        if (m_folders.contains(path))
            continue;
        const Kind kind = files::kindOf(path);
        if (kind == Kind::Missing) {
            if (!path.startsWith(m_base + QLatin1Char('/')))
                return false;
            moves.push_back({true, path.mid(m_base.size() + 1), {}, {}});
            noteCreated(path);
        } else if (kind != Kind::Folder) {
            return false;
        }
        m_folders.insert(path);
    }
    return true;
}

// What the commit will do, decided before anything moves: nullopt when something of the
// installation is in the way (a folder where a file goes, a file where a folder goes). The
// staged files get the mode they will keep.
std::optional<std::vector<Move>> StagedInstall::plan() {
    m_names.clear();
    m_resolved.clear();
    m_folders.clear();
    std::vector<Move> moves;
    // A later entry for the same file (by any case) replaces the earlier one in the plan.
    QHash<QString, size_t> fileMove;
    for (const Entry& entry : m_entries) {
        const QString target = targetFor(entry.relativePath);
        if (!target.startsWith(m_destination + QLatin1Char('/')) || !planParents(target, moves))
            return std::nullopt;
        // What moves is under the staging folder's parent (names on this drive never differ by
        // case alone; two that do leave the plan undecided).
        const bool underBase = target.startsWith(m_base + QLatin1Char('/'));
        const Kind kind = m_folders.contains(target) ? Kind::Folder : files::kindOf(target);
        if (entry.folder) {
            if (kind == Kind::Missing) {
                if (!underBase)
                    return std::nullopt;
                moves.push_back({true, target.mid(m_base.size() + 1), {}, {}});
                noteCreated(target);
            } else if (kind != Kind::Folder) {
                return std::nullopt;
            }
            m_folders.insert(target);
            continue;
        }
        if ((kind != Kind::Missing && kind != Kind::File) || !underBase)
            return std::nullopt; // a folder (or a device) in the way
        if (kind == Kind::File && files::inUse(target))
            return std::nullopt; // another program holds it (a running program, on Windows)
        const QString staged = shardOf(entry.staged) + QString::number(entry.staged);
        Move move{false, target.mid(m_base.size() + 1), staged, {}};
        const QString stagedHost = m_staging->file(staged);
        if (kind == Kind::File) {
            move.old =
                shardOf(entry.staged) + QStringLiteral("ancien-") + QString::number(entry.staged);
            // Keep what the installation had: an archive made on Windows carries no
            // permissions, and Korvane's executable must stay executable.
            files::copyOwnerAndMode(target, stagedHost);
        } else {
            files::setMode(stagedHost, entry.unixMode.value_or(0644));
            noteCreated(target);
        }
        if (const auto earlier = fileMove.constFind(target); earlier != fileMove.cend()) {
            moves[earlier.value()] = move; // the earlier one's staged file is never moved
        } else {
            fileMove.insert(target, moves.size());
            moves.push_back(move);
        }
    }
    return moves;
}

int16_t StagedInstall::commit() {
    const std::optional<std::vector<Move>> moves = plan();
    if (!moves)
        return zipresult::FileAccess;
    const Places places{m_base, m_staging->path()};
    // Nothing moves before the plan is on disk beside the staged files.
    files::writeDurably(m_staging->file(kJournal), journalText(*moves));
    platform::pauseAt("installation");

    if (!forwardAll(places, *moves, true)) {
        // Said before the first file goes back, so that a crash from here on also ends with
        // the old files in place.
        platform::capture([&] { files::writeDurably(m_staging->file(kState), kRollingBack); });
        if (!backAll(places, *moves))
            m_keepStaging = true; // the old files stay there rather than being lost
        platform::capture([&] { files::syncFileSystem(m_staging->path()); });
        return zipresult::FileAccess;
    }
    try {
        // Through the staging folder, on the same file system as every target: what has to
        // reach the disk are the moves and the files it holds.
        files::syncFileSystem(m_staging->path());
        platform::pauseAt("installation-fin");
        files::writeDurably(m_staging->file(kState), kDone);
    } catch (...) {
        m_keepStaging = true; // every file is in place: a later run only cleans up
        throw;
    }
    finish();
    return zipresult::Ok;
}

namespace archive {

namespace {

Recovery recoverOne(const QString& base, files::LockedFolder& staging) {
    const QByteArray state = stateOf(staging.path());
    if (state == kDone)
        return staging.remove() ? Recovery::Completed : Recovery::Failed;
    if (!files::exists(staging.file(kJournal)))
        return staging.remove() ? Recovery::Discarded : Recovery::Failed;
    const std::optional<std::vector<Move>> moves = readJournal(staging.file(kJournal));
    if (!moves)
        return Recovery::Failed;
    const Places places{base, staging.path()};
    bool ok = false;
    if (state != kRollingBack) {
        platform::capture([&] {
            if (forwardAll(places, *moves, false)) {
                files::syncFileSystem(staging.path());
                files::writeDurably(staging.file(kState), kDone);
                ok = true;
            }
        });
        if (ok)
            return staging.remove() ? Recovery::Completed : Recovery::Failed;
        platform::capture([&] { files::writeDurably(staging.file(kState), kRollingBack); });
    }
    ok = backAll(places, *moves);
    platform::capture([&] { files::syncFileSystem(staging.path()); });
    return ok && staging.remove() ? Recovery::RolledBack : Recovery::Failed;
}

} // namespace

std::vector<Recovered> recoverInterrupted(const QString& registry) {
    std::vector<Recovered> found;
    const QStringList folders = registered(registry);
    QStringList still;
    for (const QString& folder : folders) {
        // Not there now (a USB key not plugged in): looked at again next time.
        if (!files::isFolder(folder)) {
            still << folder;
            continue;
        }
        bool keep = false;
        for (auto& staging : files::LockedFolder::abandoned(folder, kPrefix)) {
            const Recovery outcome = recoverOne(folder, *staging);
            platform::runlog::write(QStringLiteral("reprise"),
                                    {{"dossier", staging->path()}, {"issue", int(outcome)}});
            found.push_back({folder, outcome});
            keep = keep || outcome == Recovery::Failed;
        }
        // A staging folder of a live run, or one kept, is looked at again next time.
        if (keep || anyStagingIn(folder))
            still << folder;
    }
    if (still != folders)
        platform::capture([&] { writeRegistry(registry, still); });
    return found;
}

} // namespace archive
