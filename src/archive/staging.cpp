#include "staging.h"

#include "files.h"
#include "folder_names.h"
#include "parallel.h"
#include "pause.h"
#include "result_codes.h"
#include "runlog.h"
#include "runtime_error.h"
#include "stages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <atomic>

namespace files = platform::files;
using files::Kind;

// One step of the plan: a folder to make or to move in whole, or a staged file to move to its
// target, the file it replaces (if any) waiting in the staging folder meanwhile.
struct StagedInstall::Move {
    bool folder = false;
    QString target;      // relative to the staging parent
    QString staged;      // relative to the staging folder; for a folder, where it is staged whole
                         // (none: it is made in place)
    QString old;         // relative to the staging folder; empty for a new file or a folder
    bool inTree = false; // in a folder staged whole: it moves with that folder
};

using Move = StagedInstall::Move;

namespace {

const QString kPrefix = QStringLiteral(".majkrv-");
const QString kPlan = QStringLiteral("plan");
// The plan's name in the staging folders of earlier versions, still read by the recovery.
const QString kOldPlan = QStringLiteral("journal");
const QString kState = QStringLiteral("etat");
const QByteArray kRollingBack = "annulation";
const QByteArray kDone = "termine";
const QString kPlanKind = QStringLiteral("majkrv-installation");
constexpr int kPlanFormat = 1;

// Files that replace installed ones are spread over subfolders of the staging folder: creating
// a file locks its folder, and the extraction workers would otherwise all wait on one folder.
constexpr int StagingShards = 64;
// Below this many moves a commit stays on one thread.
constexpr size_t MovesPerThread = 256;
// Putting files on disk waits for the disk, not for a core: more threads than cores let the
// file system gather their flushes.
constexpr size_t FlushThreads = 16;
// What flushing one small file on its own costs, as bytes of other data the disk writes in the
// same time (measured: about 20 us a file against 1 GB/s).
constexpr uint64_t FlushCostPerFile = 20'000;
// From this many small files on, the kernel's one flusher sending them after the workers is
// most of the update's time (1.6-2 s of 3-3.5 s at 100,000): each worker starts the files it
// wrote on their way to the disk instead, for more system time of its own: a third to a half
// again the extraction's CPU time, for 0.1 s saved at 20,000 files, 0.25 s at 50,000 and
// 0.5 s or more at 100,000 (measured on a busy machine). Below 50,000 that CPU is not worth it.
constexpr size_t StartFlushFrom = 50'000;

QString shardOf(size_t n) {
    return QString::number(n % StagingShards) + QLatin1Char('/');
}

QString parentOf(const QString& path) {
    return path.left(path.lastIndexOf(QLatin1Char('/')));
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

bool moveFileIn(const Places& p, const Move& m) {
    if (m.old.isEmpty())
        return files::renameNoReplace(p.staged(m), p.target(m));
    if (!files::rename(p.target(m), p.old(m)))
        return false;
    if (!files::rename(p.staged(m), p.target(m))) {
        files::rename(p.old(m), p.target(m)); // back to Before; else the rollback retries
        return false;
    }
    return true;
}

// One move, from whatever stage it is at. `live`: the commit of this run, which knows every
// move is still before its start. A recovery looks at what is at each path itself, never
// through a link.
bool moveForward(const Places& p, const Move& m, bool live) {
    if (m.folder) {
        // Staged whole: moved in when nothing is in its place; when a folder already is, its
        // content moves by the steps below it.
        if (!m.staged.isEmpty() && (live || files::isFolder(p.staged(m)))) {
            const Kind kind = live ? Kind::Missing : files::entryKindOf(p.target(m));
            if (kind == Kind::Missing)
                return files::renameNoReplace(p.staged(m), p.target(m));
            return kind == Kind::Folder;
        }
        const Kind kind = live ? files::kindOf(p.target(m)) : files::entryKindOf(p.target(m));
        return kind == Kind::Folder || (kind == Kind::Missing && QDir().mkdir(p.target(m)));
    }
    if (live)
        return moveFileIn(p, m);
    switch (stageOf(p, m)) {
    case Stage::Before:
        return moveFileIn(p, m);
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

// Every move of a plan, from whatever stage each is at: folders first, in order, then the
// files.
bool forwardAll(const Places& p, const std::vector<Move>& moves) {
    for (const Move& m : moves)
        if (m.folder && !moveForward(p, m, false))
            return false;
    for (const Move& m : moves)
        if (!m.folder && !moveForward(p, m, false))
            return false;
    return true;
}

// `moveAt(i)` gives the i-th of `count` moves: from a plan read back, or made from a live one
// step at a time.
template <typename MoveAt> bool backAll(const Places& p, size_t count, const MoveAt& moveAt) {
    bool all = true;
    for (size_t i = count; i-- > 0;) {
        const Move& m = moveAt(i);
        if (!m.folder && !moveBack(p, m)) {
            all = false;
            platform::runlog::write(
                QStringLiteral("installation"),
                {{"restauration impossible", p.target(m)}, {"copie", p.old(m)}});
        }
    }
    for (size_t i = count; i-- > 0;)
        if (const Move& m = moveAt(i); m.folder)
            moveBack(p, m);
    return all;
}

bool backAll(const Places& p, const std::vector<Move>& moves) {
    return backAll(p, moves.size(), [&](size_t i) -> const Move& { return moves[i]; });
}

// Whether the path, below the folder it is relative to, goes through real folders only and
// ends in what the plan puts there, or in nothing: a link planted after the run died would
// have the recovery write, or remove, outside the installation.
bool throughFoldersOnly(const QString& root, const QString& relative, Kind end) {
    QString path = root;
    const QStringList parts = relative.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        path += QLatin1Char('/') + parts[i];
        const Kind kind = files::entryKindOf(path);
        if (kind == Kind::Missing)
            return true;
        if (kind != (i + 1 < parts.size() ? Kind::Folder : end))
            return false;
    }
    return true;
}

// The paths of a plan that a recovery refuses to go through.
QStringList refusedPaths(const Places& p, const std::vector<Move>& moves) {
    QStringList refused;
    for (const Move& m : moves) {
        const Kind end = m.folder ? Kind::Folder : Kind::File;
        if (!throughFoldersOnly(p.base, m.target, end))
            refused << p.target(m);
        if (!m.staged.isEmpty() && !throughFoldersOnly(p.staging, m.staged, end))
            refused << p.staged(m);
        if (!m.old.isEmpty() && !throughFoldersOnly(p.staging, m.old, Kind::File))
            refused << p.old(m);
    }
    return refused;
}

// Moves the old file of a done move out of the staging folder to a free name beside its target.
void setAsideOld(const Places& p, const Move& m) {
    constexpr int Attempts = 10;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const QString aside = archive::setAsideName(p.target(m), attempt);
        // One left by a former update whose program no longer runs.
        if (files::exists(aside) && !files::removeFile(aside))
            continue;
        if (files::renameNoReplace(p.old(m), aside)) {
            platform::runlog::write(QStringLiteral("installation"), {{"mis de côté", aside}});
            return;
        }
    }
}

// A JSON string, as QJsonDocument writes it: the plan of many thousand files is written
// without building a document of each line.
void appendJson(QByteArray& out, const QString& text) {
    out += '"';
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

// A plan's first line.
QByteArray planHead() {
    QByteArray head = "{\"format\":" + QByteArray::number(kPlanFormat) + ",\"plan\":";
    appendJson(head, kPlanKind);
    return head + "}\n";
}

// A move's line of the plan.
void appendPlanLine(QByteArray& text, const Move& m) {
    if (m.folder) {
        text += "{\"dossier\":";
        appendJson(text, m.target);
    } else {
        text += "{\"fichier\":";
        appendJson(text, m.target);
        if (!m.old.isEmpty()) {
            text += ",\"ancien\":";
            appendJson(text, m.old);
        }
    }
    if (!m.staged.isEmpty()) {
        text += ",\"prepare\":";
        appendJson(text, m.staged);
    }
    text += "}\n";
}

// The plan's text, a piece at a time (empty once all is given): the plan of many thousand
// files is never held whole.
template <typename MoveAt> std::function<QByteArrayView()> planPieces(size_t count, MoveAt moveAt) {
    constexpr qsizetype PieceSize = 256 << 10;
    return [count, moveAt, next = size_t(0), piece = QByteArray(), started = false]() mutable {
        piece.resize(0);
        if (!std::exchange(started, true)) {
            piece.reserve(PieceSize + 1024);
            piece += planHead();
        }
        for (; next < count && piece.size() < PieceSize; ++next)
            appendPlanLine(piece, moveAt(next));
        return QByteArrayView(piece);
    };
}

// A relative path of a plan: no way out of the folder it is relative to.
bool plainRelative(const QString& path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return false;
    for (const QString& part : path.split(QLatin1Char('/')))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

std::optional<std::vector<Move>> readPlan(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.isEmpty())
        return std::nullopt;
    const QJsonObject head = QJsonDocument::fromJson(lines.front()).object();
    // Earlier versions named the kind under "journal".
    const QJsonValue kind = head.contains(QStringLiteral("plan"))
                                ? head.value(QStringLiteral("plan"))
                                : head.value(QStringLiteral("journal"));
    if (kind.toString() != kPlanKind || head.value(QStringLiteral("format")).toInt() != kPlanFormat)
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
            (!m.staged.isEmpty() && !plainRelative(m.staged)) ||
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
    return !files::LockedFolder::made(folder, kPrefix).isEmpty();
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

namespace {

constexpr uint32_t NoStep = UINT32_MAX;

// What a step is, besides its numbers.
enum StepFlag : uint8_t {
    FolderStep = 1,   // a folder the plan adds
    InTree = 2,       // in a folder staged whole: it moves with that folder
    ReplacesFile = 4, // the installed file it replaces waits in the staging folder meanwhile
    SetAside = 8,     // that file is one of this program's images
    FlushAlone = 16,  // a small file, flushed on its own
    ItemName = 32,    // its name is in an item's path, not in m_stepNames
};

// Where entry n is staged when it goes into an existing folder, and where the file it
// replaces waits.
QString shardPath(size_t n) {
    return shardOf(n) + QString::number(n);
}

QString oldPath(size_t n) {
    return shardOf(n) + QStringLiteral("ancien-") + QString::number(n);
}

// "folder/name".
QString joined(QStringView folder, QStringView name) {
    QString path;
    path.reserve(folder.size() + 1 + name.size());
    path += folder;
    path += QLatin1Char('/');
    path += name;
    return path;
}

QStringView lastPart(QStringView path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool sameLetters(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A hash that names equal but for case share, code point by code point as sameLetters
// folds them.
size_t lettersHash(QStringView name) {
    size_t hash = 14695981039346656037u;
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t c = name[i].unicode();
        if (c < 0x80) {
            // Most names: ASCII folds as its own lower case, without a look-up.
            hash = (hash ^ (c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c)) * 1099511628211u;
            continue;
        }
        if (name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(name[i], name[i + 1]), ++i;
        hash = (hash ^ QChar::toCaseFolded(c)) * 1099511628211u;
    }
    return hash;
}

std::optional<platform::files::WriteFile::Owner>
ownerOf(const std::vector<std::pair<uint32_t, platform::files::WriteFile::Owner>>& owners,
        uint32_t step) {
    const auto at = std::lower_bound(owners.begin(), owners.end(), step,
                                     [](const auto& o, uint32_t s) { return o.first < s; });
    if (at != owners.end() && at->first == step)
        return at->second;
    return std::nullopt;
}

} // namespace

// What only the plan needs while it is made: the folders by their path, the installation's
// names, and the names the plan adds, whatever their case.
struct StagedInstall::Planner {
    explicit Planner(StagedInstall& install)
        : in(install), destination(in.m_destination + QLatin1Char('/')),
          base(in.m_base + QLatin1Char('/')) {}

    // The host path of a folder of the archive, each resolved once per plan: its files share
    // it.
    QString folderAt(QStringView relativeFolder) {
        const QString key = relativeFolder.toString();
        const auto known = resolved.constFind(key);
        if (known != resolved.cend())
            return known.value();
        const qsizetype cut = relativeFolder.lastIndexOf(QLatin1Char('/'));
        const QString parent = cut < 0 ? in.m_destination : folderAt(relativeFolder.left(cut));
        const QString path =
            parent + QLatin1Char('/') + nameIn(parent, relativeFolder.mid(cut + 1));
        resolved.insert(key, path);
        return path;
    }

    // The destination is a Windows drive seen through a case-sensitive file system: an entry
    // names an existing file or folder whatever the case of its letters, since names on that
    // drive never differ by case alone. The name itself when it exists, else an existing name
    // that differs only by case, else the name itself (to be created). In a folder the plan
    // adds, only the plan's own names exist.
    QString nameIn(const QString& folder, QStringView part) {
        const auto known = folderOf.constFind(folder);
        const bool added = known != folderOf.cend() && in.m_folders[known.value()].added;
        if (!added) {
            // Where the system itself ignores case, any spelling exists: the disk's is looked
            // up.
            if (!files::namesIgnoreCase() && files::exists(joined(folder, part)))
                return part.toString();
            if (const auto name = namesIn(folder).find(part))
                return name->toString();
        }
        if (known != folderOf.cend()) {
            const uint32_t step = find(known.value(), part, [&](uint32_t s) {
                return (in.m_steps[s].flags & (FolderStep | ReplacesFile)) != ReplacesFile;
            });
            if (step != NoStep)
                return keyOf(step).second.toString();
        }
        return part.toString();
    }

    const FolderNames& namesIn(const QString& folder) {
        auto it = listed.find(folder);
        if (it == listed.end())
            it = listed.emplace(folder, FolderNames::of(folder));
        return it.value();
    }

    // The folder an entry goes into and its name there, as the installation spells them.
    std::pair<QString, QString> placeOf(QStringView relativePath) {
        const qsizetype cut = relativePath.lastIndexOf(QLatin1Char('/'));
        QString folder = in.m_destination;
        if (cut >= 0) {
            // The entries of a folder mostly follow one another.
            const QStringView parent = relativePath.left(cut);
            if (!lastParent || *lastParent != parent) {
                lastFolder = folderAt(parent);
                lastParent = parent;
            }
            folder = lastFolder;
        }
        QString name = nameIn(folder, relativePath.mid(cut + 1));
        return {folder, name};
    }

    // The folder a step's name is in, and the name.
    std::pair<uint32_t, QStringView> keyOf(uint32_t step) const {
        const Step& s = in.m_steps[step];
        if (s.flags & FolderStep) {
            const Folder& folder = in.m_folders[s.folder];
            return {folder.parent, lastPart(folder.path)};
        }
        return {s.folder, in.nameOf(s)};
    }

    static size_t hashOf(uint32_t folder, QStringView name) {
        return lettersHash(name) ^ (size_t(folder) * 0x9E3779B97F4A7C15u);
    }

    // The first step named so in the folder, whatever the case, that `accept` takes.
    template <typename Accept>
    uint32_t find(uint32_t folder, QStringView name, const Accept& accept) const {
        if (table.empty())
            return NoStep;
        const size_t mask = table.size() - 1;
        for (size_t i = hashOf(folder, name) & mask; table[i] != 0; i = (i + 1) & mask) {
            const uint32_t step = table[i] - 1;
            const auto [f, n] = keyOf(step);
            if (f == folder && sameLetters(n, name) && accept(step))
                return step;
        }
        return NoStep;
    }

    void note(uint32_t step) {
        if ((used + 1) * 2 > table.size()) {
            std::vector<uint32_t> old(std::max<size_t>(1024, table.size() * 2), 0);
            old.swap(table);
            used = 0;
            for (const uint32_t s : old)
                if (s != 0)
                    note(s - 1);
        }
        const auto [folder, name] = keyOf(step);
        const size_t mask = table.size() - 1;
        size_t i = hashOf(folder, name) & mask;
        while (table[i] != 0)
            i = (i + 1) & mask;
        table[i] = step + 1;
        ++used;
    }

    bool isAdded(const QString& folder) const {
        const auto known = folderOf.constFind(folder);
        return known != folderOf.cend() && in.m_folders[known.value()].added;
    }

    // A folder that exists.
    void confirm(const QString& path) {
        folderOf.insert(path, uint32_t(in.m_folders.size()));
        in.m_folders.push_back({path, {}, folderOf.value(parentOf(path)), false, false});
    }

    // A folder the plan adds (host path, under the staging parent): staged whole, in the
    // staged folder of its parent when the plan adds that one too.
    bool addFolder(const QString& path) {
        if (!path.startsWith(base))
            return false;
        const uint32_t parent = folderOf.value(parentOf(path));
        const bool inTree = in.m_folders[parent].added;
        const QString staged = inTree ? joined(in.m_folders[parent].staged, lastPart(path))
                                      : QStringLiteral("t") + QString::number(trees++);
        const auto number = uint32_t(in.m_folders.size());
        in.m_folders.push_back({path, staged, parent, true, inTree});
        folderOf.insert(path, number);
        Step step;
        step.folder = number;
        step.flags = FolderStep | (inTree ? InTree : 0);
        in.m_steps.push_back(step);
        note(uint32_t(in.m_steps.size() - 1));
        in.m_stagingDirs.push_back(staged);
        return true;
    }

    // The folders down to the target: those missing are added to the plan. False when one of
    // them is a file.
    bool planParents(const QString& target) {
        if (folderOf.contains(parentOf(target)))
            return true;
        const QStringList parts = target.mid(destination.size()).split(QLatin1Char('/'));
        QString path = in.m_destination;
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            path += QLatin1Char('/') + parts[i];
            if (folderOf.contains(path))
                continue;
            const Kind kind = isAdded(parentOf(path)) ? Kind::Missing : files::kindOf(path);
            if (kind == Kind::Missing) {
                if (!addFolder(path))
                    return false;
            } else if (kind != Kind::Folder) {
                return false;
            } else {
                confirm(path);
            }
        }
        return true;
    }

    // What the commit will do, decided before anything is written: false when something of
    // the installation is in the way (a folder where a file goes, a file where a folder goes).
    bool run(const Items& items) {
        if (items.count >= NoStep)
            return false;
        in.m_folders.push_back({in.m_destination, {}, 0, false, false});
        folderOf.insert(in.m_destination, 0);
        in.m_stepOf.assign(items.count, NoStep);
        // A step for each file, and for the folders the plan adds: reserved at once rather
        // than grown, when the old and the new room would both be held.
        in.m_steps.reserve(items.count);
        // The names are those of the items' paths, seen where they are from their lowest
        // address; only a name resolved to another case is copied.
        uintptr_t low = UINTPTR_MAX;
        for (size_t n = 0; n < items.count; ++n)
            if (const Item item = items.at(n); !item.folder)
                low = std::min(low, reinterpret_cast<uintptr_t>(item.relativePath.data()));
        in.m_itemNames = low;

        for (size_t n = 0; n < items.count; ++n) {
            const Item item = items.at(n);
            const auto place = placeOf(item.relativePath);
            const QString& folder = place.first;
            const QString& name = place.second;
            const QString target = folder + QLatin1Char('/') + name;
            if (!target.startsWith(destination) || !planParents(target))
                return false;
            // What moves is under the staging folder's parent (names on this drive never
            // differ by case alone; two that do leave the plan undecided).
            const bool underBase = target.startsWith(base);
            const uint32_t number = folderOf.value(folder);
            const bool parentNew = in.m_folders[number].added;
            if (item.folder) {
                if (folderOf.contains(target))
                    continue;
                const Kind kind = parentNew ? Kind::Missing : files::kindOf(target);
                if (kind == Kind::Missing) {
                    if (!underBase || !addFolder(target))
                        return false;
                } else if (kind != Kind::Folder) {
                    return false;
                } else {
                    confirm(target);
                }
                continue;
            }
            if (folderOf.contains(target) || !underBase)
                return false; // a folder (or a device) in the way
            // A later entry for the same file (by any case) replaces the earlier one.
            uint32_t s = find(number, name, [&](uint32_t step) {
                return !(in.m_steps[step].flags & FolderStep) &&
                       in.nameOf(in.m_steps[step]) == name;
            });
            if (s == NoStep) {
                files::Status status;
                if (!parentNew)
                    status = files::statusOf(target);
                if (status.kind != Kind::Missing && status.kind != Kind::File)
                    return false;
                if (name.size() > UINT16_MAX)
                    return false;
                Step step;
                step.folder = number;
                step.nameSize = uint16_t(name.size());
                step.flags = parentNew ? InTree : 0;
                const QStringView own = lastPart(item.relativePath);
                const uintptr_t at =
                    (reinterpret_cast<uintptr_t>(own.data()) - low) / sizeof(QChar);
                if (own == name && at <= UINT32_MAX) {
                    step.nameAt = uint32_t(at);
                    step.flags |= ItemName;
                } else {
                    step.nameAt = uint32_t(in.m_stepNames.size());
                    in.m_stepNames += name;
                }
                if (status.kind == Kind::File) {
                    const bool inUse = files::inUse(target);
                    switch (archive::replacementOf(inUse, inUse && files::isOwnImage(target))) {
                    case archive::Replacement::Refused:
                        return false; // another program holds it (a running program, on Windows)
                    case archive::Replacement::SetAside:
                        step.flags |= SetAside;
                        break;
                    case archive::Replacement::Ordinary:
                        break;
                    }
                    // Keep what the installation had: an archive made on Windows carries no
                    // permissions, and Korvane's executable must stay executable.
                    step.flags |= ReplacesFile;
                    step.mode = status.mode;
                    if (status.owner)
                        in.m_owners.emplace_back(uint32_t(in.m_steps.size()), *status.owner);
                }
                s = uint32_t(in.m_steps.size());
                in.m_steps.push_back(step);
                note(s);
            }
            // The last entry of a file is the one that moves in.
            Step& step = in.m_steps[s];
            step.entry = uint32_t(n);
            if (!(step.flags & ReplacesFile))
                step.mode = item.unixMode.value_or(0644);
            if (item.size < archive::Writer::FlushedHere)
                step.flags |= FlushAlone;
            else
                step.flags &= ~FlushAlone;
            in.m_stepOf[n] = s;
        }

        // The shards that hold files: those that go into existing folders, and the earlier
        // entries of a replaced name, staged and never moved.
        uint64_t shards = 0;
        for (size_t n = 0; n < items.count; ++n)
            if (const uint32_t s = in.m_stepOf[n]; s != NoStep)
                if (in.m_steps[s].entry != n || !(in.m_steps[s].flags & InTree))
                    shards |= uint64_t(1) << (n % StagingShards);
        for (int shard = 0; shard < StagingShards; ++shard)
            if (shards & (uint64_t(1) << shard)) {
                in.m_stagingDirs.push_back(QString::number(shard));
                in.m_shards.push_back(QString::number(shard));
            }
        for (const Step& step : in.m_steps)
            if ((step.flags & (FolderStep | FlushAlone)) == FlushAlone)
                ++in.m_flushCount;
        // Kept until the commit is done: without the room their growth left, when it is worth
        // the copy (both are held while it is made).
        if (in.m_steps.capacity() - in.m_steps.size() > in.m_steps.size() / 4)
            in.m_steps.shrink_to_fit();
        in.m_stepNames.squeeze();
        in.m_folders.shrink_to_fit();
        in.m_owners.shrink_to_fit();
        in.m_stagingDirs.shrink_to_fit();
        return true;
    }

    StagedInstall& in;
    const QString destination;         // with a "/" after it
    const QString base;                // likewise
    QHash<QString, uint32_t> folderOf; // the folders of the plan by their host path
    QHash<QString, QString> resolved;  // the archive's folders by their names there
    QHash<QString, FolderNames> listed;
    // The files of the plan and the folders it adds, by their folder and their name whatever
    // its case: open addressing, each slot a step's number + 1 (0: free).
    std::vector<uint32_t> table;
    size_t used = 0;
    std::optional<QStringView> lastParent;
    QString lastFolder;
    int trees = 0;
};

StagedInstall::StagedInstall(const QString& destinationHost, const QString& registry)
    : m_destination(QDir::cleanPath(destinationHost)), m_base(m_destination), m_registry(registry) {
    if (files::kindOf(m_destination) != Kind::Folder)
        platform::raise(platform::err::PathNotFound);
    // A drive root ("C:/") is joined to names as "C:" + "/name".
    if (m_destination.size() > 1 && m_destination.endsWith(QLatin1Char('/'))) {
        m_destination.chop(1);
        m_base = m_destination;
    }
}

StagedInstall::~StagedInstall() {
    if (m_keepStaging) {
        if (m_staging)
            m_staging->setAutoRemove(false);
        return;
    }
    finish(1);
}

bool StagedInstall::prepare(const Items& items) {
    // The deepest existing folder that holds every file to place and every folder to make (a
    // folder entry that exists already asks for nothing).
    {
        Planner finder(*this);
        // Each folder once: an update of many files has few folders.
        QSet<QString> placed;
        QStringList places;
        std::optional<QStringView> last;
        for (size_t n = 0; n < items.count; ++n)
            if (const Item item = items.at(n);
                !item.folder || files::kindOf(finder.folderAt(item.relativePath)) != Kind::Folder) {
                const QStringView place =
                    item.relativePath.left(item.relativePath.lastIndexOf(QLatin1Char('/')));
                if (last && *last == place)
                    continue;
                last = place;
                const QString folder = place.toString();
                if (!placed.contains(folder)) {
                    placed.insert(folder);
                    places << folder;
                }
            }
        const QStringList common = commonFolder(places);
        for (qsizetype i = 1; i <= common.size(); ++i) {
            const QString folder = finder.folderAt(common.mid(0, i).join(QLatin1Char('/')));
            if (files::kindOf(folder) != Kind::Folder)
                break;
            m_base = folder;
        }
    }
    if (!plan(items))
        return false;

    // Listed before the staging folder exists, so that a crash from here on leaves it found.
    if (!m_registry.isEmpty())
        registerFolder(m_registry, m_base);
    try {
        m_staging = files::LockedFolder::create(m_base, kPrefix);
        for (const QString& folder : m_stagingDirs)
            if (!QDir(m_staging->path()).mkdir(folder))
                platform::raise(platform::err::PathFileAccess);
    } catch (...) {
        m_staging.reset();
        if (!m_registry.isEmpty())
            unregisterFolder(m_registry, m_base);
        throw;
    }
    return true;
}

bool StagedInstall::plan(const Items& items) {
    m_folders.clear();
    m_steps.clear();
    m_itemNames = 0;
    m_stepNames.clear();
    m_owners.clear();
    m_flushCount = 0;
    m_stagingDirs.clear();
    m_shards.clear();
    return Planner(*this).run(items);
}

QStringView StagedInstall::nameOf(const Step& step) const {
    if (!(step.flags & ItemName))
        return QStringView(m_stepNames).mid(step.nameAt, step.nameSize);
    const uintptr_t at = m_itemNames + uintptr_t(step.nameAt) * sizeof(QChar);
    return QStringView(reinterpret_cast<const QChar*>(at), step.nameSize);
}

QString StagedInstall::relativeOf(const Folder& folder) const {
    return folder.path.size() > m_base.size() ? folder.path.mid(m_base.size() + 1) : QString();
}

QString StagedInstall::stagedOf(const Step& step) const {
    const Folder& folder = m_folders[step.folder];
    if (step.flags & FolderStep)
        return folder.staged;
    if (step.flags & InTree)
        return joined(folder.staged, nameOf(step));
    return shardPath(step.entry);
}

Move StagedInstall::moveAt(size_t i) const {
    const Step& step = m_steps[i];
    const Folder& folder = m_folders[step.folder];
    Move m;
    m.folder = step.flags & FolderStep;
    m.inTree = step.flags & InTree;
    m.staged = stagedOf(step);
    if (m.folder) {
        m.target = relativeOf(folder);
        return m;
    }
    const QString in = relativeOf(folder);
    m.target = in.isEmpty() ? nameOf(step).toString() : joined(in, nameOf(step));
    if (step.flags & ReplacesFile)
        m.old = oldPath(step.entry);
    return m;
}

StagedFile StagedInstall::staged(size_t n) const {
    StagedFile file;
    QString relative;
    if (const uint32_t s = m_stepOf[n]; s != NoStep) {
        const Step& step = m_steps[s];
        if (step.entry != n) {
            relative = shardPath(n); // an earlier entry of the same file: never moved
        } else {
            relative = stagedOf(step);
            file.mode = step.mode;
            file.owner = ownerOf(m_owners, s);
            file.startFlush = m_flushCount >= StartFlushFrom;
        }
    }
    file.path = m_staging->path() + QLatin1Char('/') + relative;
    return file;
}

void StagedInstall::finish(size_t threads) {
    if (!m_staging)
        return;
    // The files that were replaced wait in the staging folder: removed on several threads,
    // the rest with the folder.
    const QString root = m_staging->path() + QLatin1Char('/');
    platform::capture([&] {
        archive::forEachParallel(m_stagingDirs.size(), threads, [&](size_t i) {
            if (!m_stagingDirs[i].contains(QLatin1Char('/')))
                QDir(root + m_stagingDirs[i]).removeRecursively();
        });
    });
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

bool StagedInstall::flushesFileSystem(uint64_t otherBytes) const {
    // Each file flushed on its own costs the disk a round trip; a flush of the whole file
    // system also writes whatever else waits there, the downloaded archive first.
    const QByteArray forced = qgetenv("MAJKRV_FLUSH");
    return forced == "systeme" ||
           (forced != "fichiers" && uint64_t(m_flushCount) * FlushCostPerFile > otherBytes);
}

void StagedInstall::makeDurable(uint64_t otherBytes) {
    if (flushesFileSystem(otherBytes)) {
        files::syncFileSystem(m_staging->path());
        return;
    }
    const QString root = m_staging->path() + QLatin1Char('/');
    std::vector<uint32_t> alone;
    alone.reserve(m_flushCount);
    for (size_t i = 0; i < m_steps.size(); ++i)
        if ((m_steps[i].flags & (FolderStep | FlushAlone)) == FlushAlone)
            alone.push_back(uint32_t(i));
    archive::forEachParallel(alone.size(), FlushThreads, [&](size_t i) {
        files::flushFile(root + stagedOf(m_steps[alone[i]]));
    });
    archive::forEachParallel(m_stagingDirs.size(), FlushThreads,
                             [&](size_t i) { files::syncFolder(root + m_stagingDirs[i]); });
    files::syncFolder(m_staging->path());
}

int16_t StagedInstall::commit(size_t threads) {
    const Places places{m_base, m_staging->path()};
    const auto moveOf = [&](size_t i) { return moveAt(i); };
    // Nothing moves before the plan is on disk beside the staged files.
    files::writeDurably(m_staging->file(kPlan), planPieces(m_steps.size(), moveOf));
    platform::pauseAt("installation");

    // The files into folders that exist, then the folders the update adds, each whole.
    std::vector<uint32_t> fileMoves, folderMoves;
    for (size_t i = 0; i < m_steps.size(); ++i) {
        const uint8_t flags = m_steps[i].flags;
        if (!(flags & InTree))
            (flags & FolderStep ? folderMoves : fileMoves).push_back(uint32_t(i));
    }
    const size_t total = fileMoves.size() + folderMoves.size();
    std::atomic<size_t> done{0};
    std::atomic<bool> failed{false};
    auto move = [&](size_t i) {
        if (failed)
            return;
        if (!moveForward(places, moveAt(i), true)) {
            failed = true;
            return;
        }
        if (++done == (total + 1) / 2)
            platform::pauseAt("installation-milieu");
    };
    archive::forEachParallel(fileMoves.size(),
                             std::min(threads, fileMoves.size() / MovesPerThread + 1),
                             [&](size_t k) { move(fileMoves[k]); });
    for (const uint32_t i : folderMoves)
        move(i);

    if (failed) {
        // Said before the first file goes back, so that a crash from here on also ends with
        // the old files in place.
        platform::capture([&] { files::writeDurably(m_staging->file(kState), kRollingBack); });
        if (!backAll(places, m_steps.size(), moveOf))
            m_keepStaging = true; // the old files stay there rather than being lost
        platform::capture([&] { files::syncFileSystem(m_staging->path()); });
        return zipresult::FileAccess;
    }
    // Every file is in place from here: the installation has changed, whatever follows. What
    // cannot be put on disk or said done now (a full disk) is left to the next start, which
    // finds every file in place and only removes the staging folder.
    const auto error = platform::capture([&] {
        // The folders whose names changed are on disk before the commit is said done.
        QSet<QString> changed{m_staging->path()};
        std::vector<bool> seen(m_folders.size());
        for (const Step& step : m_steps) {
            if (step.flags & InTree)
                continue;
            if (step.flags & FolderStep)
                changed.insert(parentOf(m_folders[step.folder].path));
            else if (!seen[step.folder]) {
                seen[step.folder] = true;
                changed.insert(m_folders[step.folder].path);
            }
        }
        for (const QString& shard : m_shards)
            changed.insert(m_staging->path() + QLatin1Char('/') + shard);
        const QStringList folders = changed.values();
        archive::forEachParallel(size_t(folders.size()), FlushThreads,
                                 [&](size_t i) { files::syncFolder(folders[qsizetype(i)]); });
        platform::pauseAt("installation-fin");
        files::writeDurably(m_staging->file(kState), kDone);
    });
    if (error) {
        m_keepStaging = true;
        platform::runlog::write(
            QStringLiteral("installation"),
            {{"nettoyage au prochain démarrage", m_staging->path()}, {"numero", error->number}});
        return zipresult::Ok;
    }
    // Done: the images of this program that cannot be deleted while it runs leave the staging
    // folder, so that it goes now; one that cannot is removed with it by a later start.
    for (size_t i = 0; i < m_steps.size(); ++i)
        if (m_steps[i].flags & SetAside)
            setAsideOld(places, moveAt(i));
    finish(threads);
    return zipresult::Ok;
}

namespace archive {

namespace {
const QString kSetAside = QStringLiteral(".majkrv-ancien");
} // namespace

Replacement replacementOf(bool inUse, bool ownImage) {
    if (!inUse)
        return Replacement::Ordinary;
    return ownImage ? Replacement::SetAside : Replacement::Refused;
}

QString setAsideName(const QString& path, int attempt) {
    return path + kSetAside +
           (attempt > 0 ? QLatin1Char('-') + QString::number(attempt) : QString());
}

bool isSetAsideName(const QString& name) {
    const qsizetype at = name.lastIndexOf(kSetAside);
    if (at <= 0)
        return false;
    const QString rest = name.mid(at + kSetAside.size());
    if (rest.isEmpty())
        return true;
    if (rest.size() < 2 || rest[0] != QLatin1Char('-') || rest[1] == QLatin1Char('0'))
        return false;
    for (qsizetype i = 1; i < rest.size(); ++i)
        if (!rest[i].isDigit() || rest[i].unicode() > '9')
            return false;
    return true;
}

void removeSetAside(const QString& hostFolder) {
    const auto removeIn = [](const QString& folder) {
        for (const QString& name :
             QDir(folder).entryList({QLatin1Char('*') + kSetAside + QLatin1Char('*')},
                                    QDir::Files | QDir::Hidden | QDir::System))
            if (isSetAsideName(name)) {
                const QString path = folder + QLatin1Char('/') + name;
                // Never through a link: only a file the update itself moved aside.
                if (QFileInfo(path).isSymLink())
                    continue;
                platform::runlog::write(
                    QStringLiteral("installation"),
                    {{"ancien supprimé", path}, {"fait", files::removeFile(path)}});
            }
    };
    removeIn(hostFolder);
    for (const QString& sub :
         QDir(hostFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
        removeIn(hostFolder + QLatin1Char('/') + sub);
}

namespace {

bool isShard(const QString& name) {
    bool number = false;
    name.toUInt(&number);
    return number;
}

// Whether a file that the update replaced waits in the staging folder: the old version's only
// copy, that nothing may remove without the plan that says where it goes.
bool holdsReplaced(const QString& staging) {
    for (const QString& shard :
         QDir(staging).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
        if (isShard(shard) &&
            !QDir(staging + QLatin1Char('/') + shard)
                 .entryList({QStringLiteral("ancien-*")},
                            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                 .isEmpty())
            return true;
    return false;
}

// The staging folder of a commit that is over: what it staged and the replaced files first,
// the plan last, so that a removal cut short never leaves a replaced file without it.
bool removeStaging(files::LockedFolder& staging) {
    for (const QString& name :
         QDir(staging.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
        QDir(staging.file(name)).removeRecursively();
    files::removeFile(staging.file(kPlan));
    files::removeFile(staging.file(kOldPlan));
    return staging.remove();
}

// Each file's place is read from the disk against the plan; the state file only says which way
// a commit that had begun to go back goes on, and nothing is removed on its word.
Recovery recoverOne(const QString& base, files::LockedFolder& staging) {
    const Places places{base, staging.path()};
    const QString plan = files::exists(staging.file(kPlan))      ? staging.file(kPlan)
                         : files::exists(staging.file(kOldPlan)) ? staging.file(kOldPlan)
                                                                 : QString();
    if (plan.isEmpty()) {
        // No plan, so nothing was moved: unless a replaced file waits here all the same.
        if (holdsReplaced(staging.path())) {
            platform::runlog::write(QStringLiteral("recuperation"),
                                    {{"plan manquant", staging.path()}});
            return Recovery::Failed;
        }
        return staging.remove() ? Recovery::Discarded : Recovery::Failed;
    }
    const std::optional<std::vector<Move>> moves = readPlan(plan);
    if (!moves)
        return Recovery::Failed;
    if (const QStringList refused = refusedPaths(places, *moves); !refused.isEmpty()) {
        platform::runlog::write(QStringLiteral("recuperation"),
                                {{"lien refusé", refused.join(QLatin1Char('|'))}});
        return Recovery::Failed;
    }
    if (stateOf(staging.path()) != kRollingBack) {
        // The commit had moved everything, and could not say so (the disk full, or the run
        // ended just then): only what it left is removed.
        const bool inPlace = std::all_of(moves->begin(), moves->end(), [&](const Move& m) {
            return (m.staged.isEmpty() && m.old.isEmpty()) || stageOf(places, m) == ::Stage::After;
        });
        if (inPlace)
            return removeStaging(staging) ? Recovery::Cleaned : Recovery::Failed;
        bool forward = false;
        const auto error = platform::capture([&] {
            forward = forwardAll(places, *moves);
            if (forward)
                files::syncFileSystem(staging.path());
        });
        // Every file in place: nothing to write, so that a full disk does not undo the update.
        if (forward)
            return !error && removeStaging(staging) ? Recovery::Completed : Recovery::Failed;
        platform::capture([&] { files::writeDurably(staging.file(kState), kRollingBack); });
    }
    const bool back = backAll(places, *moves);
    platform::capture([&] { files::syncFileSystem(staging.path()); });
    return back && removeStaging(staging) ? Recovery::RolledBack : Recovery::Failed;
}

// "E:", the root of a drive as the staging parent names it.
bool isDrive(const QString& folder) {
    return folder.size() == 2 && folder[0].isLetter() && folder[1] == QLatin1Char(':');
}

} // namespace

std::vector<Recovered> recoverInterrupted(const QString& registry) {
    std::vector<Recovered> found;
    const QStringList folders = registered(registry);
    QStringList still;
    for (const QString& folder : folders) {
        // Only a folder named plainly, as a commit lists it, and a real folder, not a link, is
        // looked into; anything else is dropped, untouched. One not there now (a USB key not
        // plugged in) is looked at again next time.
        const bool plain =
            QDir::cleanPath(folder) == folder && (QDir::isAbsolutePath(folder) || isDrive(folder));
        if (plain && !files::exists(folder)) {
            still << folder;
            continue;
        }
        if (!plain || !files::isFolder(folder)) {
            platform::runlog::write(QStringLiteral("recuperation"), {{"registre ignoré", folder}});
            continue;
        }
        bool keep = false;
        for (auto& staging : files::LockedFolder::abandoned(folder, kPrefix)) {
            const Recovery outcome = recoverOne(folder, *staging);
            platform::runlog::write(QStringLiteral("recuperation"),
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
