/*
 * Turns a folder on disk into the flat, sorted list of entries an archive is written from, and
 * refuses a tree whose names or contents Windows could not hold. lireArbre checks the root and the
 * output folders, then parcourir walks the tree depth first, appending names to one shared byte
 * block and entries that refer to it by offset; the sort comes last. The message for a refusal is
 * given where the problem is found, so callers only pass on false or nullopt, and a tree half
 * filled by a failed walk is dropped.
 */
#include "arbre.h"

#include "commun.h"

#include "files.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace signataire {

namespace fs = std::filesystem;

// Takes a single name, not a path: a backslash is refused like any other forbidden character. The
// answer is the end of a sentence that parcourir opens with "le nom ...", so each reason must
// start with a verb.
QString nomInterdit(const QString& nom) {
    if (nom.endsWith(QLatin1Char('.')) || nom.endsWith(QLatin1Char(' ')))
        return QStringLiteral("finit par un point ou un blanc, que Windows retire");
    for (const QChar c : nom) {
        if (c.unicode() < 0x20)
            return QStringLiteral("contient un caractère de contrôle");
        if (QStringLiteral(":*?\"<>|\\").contains(c))
            return QStringLiteral("contient le caractère « %1 », interdit sous Windows").arg(c);
    }
    // The devices' names, with any extension: "nul.txt" is the device too.
    const QString base = nom.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    // Built once, at the first call: 4 fixed names and 18 numbered ones. The base stops at the
    // first dot, so "nul.tar.gz" gives "NUL" and is refused, while "console.txt" gives "CONSOLE"
    // and passes.
    static const QStringList reserves = [] {
        QStringList r{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                      QStringLiteral("NUL")};
        for (int i = 1; i <= 9; ++i)
            r << QStringLiteral("COM%1").arg(i) << QStringLiteral("LPT%1").arg(i);
        return r;
    }();
    if (reserves.contains(base))
        return QStringLiteral("est le nom réservé d'un périphérique de Windows (%1)").arg(base);
    return {};
}

QString Arbre::chemin(const EntreeArbre& e) const {
    QByteArrayView n = nom(e);
    // A folder's archive name ends with "/", which the host path must not keep: "a/b/" becomes
    // racine + "/a/b".
    if (e.dossier)
        n.chop(1);
    return racine + QLatin1Char('/') + QString::fromUtf8(n);
}

namespace {

// Qt gives each class of user its own hexadecimal digit, where Unix uses octal ones, so the flags
// are mapped one by one: rwxr-xr-x gives 0755. Only these nine bits are set, never the file type.
uint32_t modeUnix(QFileDevice::Permissions p) {
    const struct {
        QFileDevice::Permission qt;
        uint32_t unix;
    } bits[] = {
        {QFileDevice::ReadOwner, 0400},  {QFileDevice::WriteOwner, 0200},
        {QFileDevice::ExeOwner, 0100},   {QFileDevice::ReadGroup, 0040},
        {QFileDevice::WriteGroup, 0020}, {QFileDevice::ExeGroup, 0010},
        {QFileDevice::ReadOther, 0004},  {QFileDevice::WriteOther, 0002},
        {QFileDevice::ExeOther, 0001},
    };
    uint32_t mode = 0;
    for (const auto& b : bits)
        if (p.testFlag(b.qt))
            mode |= b.unix;
    return mode;
}

// Passing char8_t makes the path read the bytes as UTF-8 on every system; plain char would be
// taken in the ANSI code page on Windows.
fs::path cheminFs(const QString& chemin) {
    const QByteArray utf8 = chemin.toUtf8();
    return fs::path(
        std::u8string(reinterpret_cast<const char8_t*>(utf8.constData()), size_t(utf8.size())));
}

// A name's bytes as the system gives them, for a message: what is not UTF-8 written as \xHH.
QString nomLisible(const fs::path& p) {
    std::u8string u8;
    try {
        u8 = p.filename().u8string();
    } catch (const std::exception&) {
        return QString::fromStdWString(p.filename().wstring());
    }
    const QByteArrayView o(reinterpret_cast<const char*>(u8.data()), qsizetype(u8.size()));
    QString texte;
    for (qsizetype i = 0; i < o.size();) {
        const uchar c = uchar(o[i]);
        // The lead byte tells the sequence's length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is 14,
        // so 3. A continuation byte gives 0 and is escaped.
        const qsizetype n = c < 0x80         ? 1
                            : (c >> 5) == 6  ? 2
                            : (c >> 4) == 14 ? 3
                            : (c >> 3) == 30 ? 4
                                             : 0;
        if (n > 0 && i + n <= o.size() && QUtf8StringView(o.sliced(i, n)).isValidUtf8()) {
            texte += QString::fromUtf8(o.sliced(i, n));
            i += n;
        } else {
            // Only one byte is skipped, so reading picks up again at the next valid character. A
            // name ending in a lone 0xE9 announces 3 bytes, runs past the end, and is shown as
            // \xE9.
            texte +=
                QStringLiteral("\\x") + QString::number(c, 16).toUpper().rightJustified(2, u'0');
            ++i;
        }
    }
    return texte;
}

// The name of an entry of the system's listing, as UTF-8 that names it again; nullopt when it
// is not UTF-8 (Linux), or not valid UTF-16 (Windows).
std::optional<QByteArray> nomUtf8(const fs::path& nom) {
    std::u8string u8;
    try {
        u8 = nom.u8string();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    QByteArray octets(reinterpret_cast<const char*>(u8.data()), qsizetype(u8.size()));
    if (!QUtf8StringView(octets).isValidUtf8())
        return std::nullopt;
    // Back to the same name: no replacement character stands for bytes it could not read.
    if (cheminFs(QString::fromUtf8(octets)) != nom)
        return std::nullopt;
    return octets;
}

// DOS dates and times in local time, as the archive's readers without the exact time field read
// them, one conversion per hour.
class HeuresDos {
public:
    // Returns the time first, then the date. 7265 seconds looks up hour 7200 and adds 65; a
    // negative time works too, as -1 rounds to hour 0 and adds -1.
    std::pair<uint16_t, uint16_t> de(int64_t secondes) {
        const int64_t heure = secondes - secondes % 3600;
        auto it = m_heures.find(heure);
        if (it == m_heures.end())
            it = m_heures.insert(heure, QDateTime::fromSecsSinceEpoch(heure).toLocalTime());
        const QDateTime local = it->addSecs(secondes - heure);
        const QDate d = local.date();
        const QTime t = local.time();
        // DOS dates start in 1980, so anything earlier becomes midnight on 1 January 1980: month 1
        // and day 1, since neither may be zero.
        if (d.year() < 1980)
            return {0, uint16_t((0 << 9) | (1 << 5) | 1)};
        // Seconds are kept by twos: 13:45:31 packs 13, 45 and 15, and reads back as 13:45:30. The
        // year has seven bits, hence the cap at 2107 (1980 + 127).
        return {uint16_t((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2)),
                uint16_t(((std::min(d.year(), 2107) - 1980) << 9) | (d.month() << 5) | d.day())};
    }

private:
    QHash<int64_t, QDateTime> m_heures;
};

// Handed by reference down the whole recursion, so that every folder fills the same tree and
// shares the same cache of hours.
struct Parcours {
    Arbre& arbre;
    HeuresDos heures;
};

// The entries under `dossier`, whose archive name is `prefixe`; false after saying why not.
bool parcourir(Parcours& p, const QString& dossier, const QByteArray& prefixe) {
    std::error_code ec;
    fs::directory_iterator it(cheminFs(dossier), ec);
    if (ec) {
        erreur(QStringLiteral("le dossier %1 ne se lit pas").arg(natif(dossier)));
        return false;
    }
    struct Vu {
        QByteArray nom;
        QString chemin;
    };
    std::vector<Vu> vus;
    for (const fs::directory_entry& e : it) {
        const std::optional<QByteArray> nom = nomUtf8(e.path().filename());
        if (!nom) {
            erreur(QStringLiteral("le nom %1 de %2 n'est pas de l'UTF-8 : Windows ne le lirait "
                                  "pas ; renommez-le")
                       .arg(nomLisible(e.path()), natif(dossier)));
            return false;
        }
        vus.push_back({*nom, dossier + QLatin1Char('/') + QString::fromUtf8(*nom)});
    }
    QHash<QString, QString> parNom; // upper-case name -> name, for names Windows takes for one
    for (const Vu& v : vus) {
        const QString nom = QString::fromUtf8(v.nom);
        const QFileInfo info(v.chemin);
        // Tested before anything else is read from `info`, which follows symbolic links: past this
        // point size, dates and permissions are the entry's own. It also keeps the walk from
        // looping through a link to a parent folder.
        if (info.isSymbolicLink() || info.isJunction()) {
            erreur(QStringLiteral("%1 est un lien : publiez le fichier ou le dossier lui-même")
                       .arg(natif(v.chemin)));
            return false;
        }
        const platform::files::Kind sorte = platform::files::entryKindOf(v.chemin);
        if (sorte != platform::files::Kind::File && sorte != platform::files::Kind::Folder) {
            erreur(QStringLiteral("%1 n'est ni un fichier ni un dossier").arg(natif(v.chemin)));
            return false;
        }
        if (const QString pourquoi = nomInterdit(nom); !pourquoi.isEmpty()) {
            erreur(QStringLiteral("le nom %1 %2").arg(natif(v.chemin), pourquoi));
            return false;
        }
        // "Readme" and "README" share the key "README". The table belongs to one call, so only
        // names of the same folder are compared.
        const QString cle = nom.toUpper();
        if (parNom.contains(cle)) {
            erreur(QStringLiteral("%1 et %2 sont un seul nom pour Windows, qui ne distingue pas "
                                  "les majuscules")
                       .arg(natif(QDir(dossier).filePath(parNom[cle])), natif(v.chemin)));
            return false;
        }
        parNom.insert(cle, nom);

        EntreeArbre entree;
        entree.dossier = sorte == platform::files::Kind::Folder;
        const QByteArray nomArchive = prefixe + v.nom + (entree.dossier ? "/" : "");
        // The offset must be taken before the name is appended. Offsets rather than pointers,
        // because the block moves as it grows.
        entree.debutNom = uint32_t(p.arbre.noms.size());
        entree.longueurNom = uint32_t(nomArchive.size());
        p.arbre.noms += nomArchive;
        entree.modifie = info.lastModified().toSecsSinceEpoch();
        std::tie(entree.heureDos, entree.dateDos) = p.heures.de(entree.modifie);
        entree.mode = modeUnix(info.permissions());
        // The size noted here is a promise: the archive writer compares it with the opened file
        // and gives up if it differs.
        entree.taille = entree.dossier ? 0 : uint64_t(info.size());
        p.arbre.entrees.push_back(entree);
        ++(entree.dossier ? p.arbre.dossiers : p.arbre.fichiers);
        // The folder's name already ends with "/", so it serves as the prefix of what it holds.
        if (entree.dossier && !parcourir(p, v.chemin, nomArchive))
            return false;
    }
    return true;
}

// The path, its links and dots resolved; the part that does not exist yet kept as it is.
QString resolu(const QString& chemin) {
    QString existant = QFileInfo(chemin).absoluteFilePath();
    QStringList reste;
    // Climbs to the nearest existing parent, since only that can be resolved on disk. With /out
    // alone existing, /out/new/v1 leaves "new" and "v1" in `reste`, in that order.
    while (!QFileInfo::exists(existant)) {
        const QFileInfo info(existant);
        // A root is its own parent; without this stop, a missing drive would loop forever.
        if (info.path() == existant)
            break;
        reste.prepend(info.fileName());
        existant = info.path();
    }
    const QString canonique = QFileInfo(existant).canonicalFilePath();
    QString r = canonique.isEmpty() ? QDir::cleanPath(existant) : canonique;
    for (const QString& nom : reste)
        r += QLatin1Char('/') + nom;
    return QDir::cleanPath(r);
}

} // namespace

bool dansLeDossier(const QString& chemin, const QString& dossier) {
    const Qt::CaseSensitivity casse =
        platform::files::namesIgnoreCase() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const QString c = resolu(chemin);
    const QString d = resolu(dossier);
    // The added "/" keeps /srv/tree2 from passing for a folder inside /srv/tree; a root already
    // ends with one.
    return c.compare(d, casse) == 0 ||
           c.startsWith(d.endsWith(QLatin1Char('/')) ? d : d + QLatin1Char('/'), casse);
}

std::optional<Arbre> lireArbre(const QString& racine, const QStringList& dehors) {
    if (platform::files::kindOf(racine) != platform::files::Kind::Folder) {
        erreur(QStringLiteral("l'arbre %1 n'est pas un dossier").arg(natif(racine)));
        return std::nullopt;
    }
    for (const QString& d : dehors)
        if (dansLeDossier(d, racine)) {
            // Being inside each other both ways means the two paths are the same folder, which the
            // message then says.
            erreur(QStringLiteral("le dossier de sortie %1 est dans l'arbre %2%3 : la publication "
                                  "suivante l'emporterait dans son archive ; choisissez une "
                                  "sortie hors de l'arbre")
                       .arg(natif(d), natif(racine),
                            dansLeDossier(racine, d) ? QStringLiteral(" (c'est l'arbre lui-même)")
                                                     : QString()));
            return std::nullopt;
        }
    Arbre arbre;
    arbre.racine = QDir::cleanPath(racine);
    Parcours p{arbre, {}};
    if (!parcourir(p, arbre.racine, {}))
        return std::nullopt;
    if (arbre.fichiers == 0) {
        erreur(QStringLiteral("l'arbre %1 ne contient aucun fichier à publier").arg(natif(racine)));
        return std::nullopt;
    }
    const QByteArray& noms = arbre.noms;
    // The system lists folders in no fixed order; sorting makes it depend on the names alone. Only
    // entries move, so their offsets stay right. "a/" comes before "a/b", being its prefix, but
    // "a.txt" comes before "a/", as "." is the smaller byte.
    std::sort(arbre.entrees.begin(), arbre.entrees.end(),
              [&noms](const EntreeArbre& a, const EntreeArbre& b) {
                  return QByteArrayView(noms).sliced(a.debutNom, a.longueurNom) <
                         QByteArrayView(noms).sliced(b.debutNom, b.longueurNom);
              });
    return arbre;
}

} // namespace signataire
