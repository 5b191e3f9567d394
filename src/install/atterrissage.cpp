/*
 * Tallies where an archive's files would land by walking its directory, without extracting
 * anything. AtterrissageDe has a visitor clean each file's path and hand it to Atterrissage, which
 * sorts it with ArriveDans against the folder it was given. DossierDeKorvane yields a folder in
 * the form that comparison needs.
 */
#include "atterrissage.h"

#include "archive_zip.h"
#include "central_directory.h"
#include "paths.h"
#include "result_codes.h"

namespace {

constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixFolder = 0040000;
constexpr uint8_t kMadeOnUnix = 3;

// The files of the directory, their paths cleaned into one buffer used again for each.
class Visiteur : public archive::DirectoryVisitor {
public:
    explicit Visiteur(Atterrissage& a) : m_atterrissage(a) {}
    void begin(uint64_t, uint64_t) override {}
    void entry(const archive::DirectoryEntry& d, QStringView nom, QByteArrayView) override {
        // A folder shows by a trailing separator or, for entries made on Unix, by the file type in
        // the high 16 bits of the attributes.
        const bool dossier = nom.endsWith(QLatin1Char('/')) || nom.endsWith(QLatin1Char('\\')) ||
                             (d.system == kMadeOnUnix &&
                              ((d.externalAttributes >> 16) & kUnixTypeMask) == kUnixFolder);
        m_chemin.clear();
        // Folders and names that give no usable path are left out of every count.
        if (dossier || !archive::appendRelativePath(nom, m_chemin) || m_chemin.isEmpty())
            return;
        m_atterrissage.fichier(m_chemin);
    }

private:
    Atterrissage& m_atterrissage;
    QString m_chemin;
};

} // namespace

QString DossierDeKorvane(bool modeCle, const QString& CheminKRV) {
    if (modeCle)
        return QStringLiteral("ORBA");
    QString reste = CheminKRV.mid(3);
    reste.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // "Program Files/ORBA/orba.exe" is cut at 18, its last slash; a bare "orba.exe" gives -1,
    // raised to 0, hence an empty folder.
    reste.truncate(std::max<qsizetype>(reste.lastIndexOf(QLatin1Char('/')), 0));
    QString dossier = platform::paths::resolveBelowRoot(reste);
    // ArriveDans expects the slash right after the folder's length, so none may remain here.
    while (dossier.endsWith(QLatin1Char('/')))
        dossier.chop(1);
    return dossier;
}

bool ArriveDans(QStringView chemin, QStringView dossier) {
    if (dossier.isEmpty())
        return true;
    // The size test keeps the index in range; the slash test keeps "ORBA2/a" out of "ORBA".
    return chemin.size() > dossier.size() && chemin[dossier.size()] == QLatin1Char('/') &&
           chemin.first(dossier.size()).compare(dossier, Qt::CaseInsensitive) == 0;
}

QString CheminSousDestination(const QString& destination, QStringView chemin) {
    QString texte = destination;
    if (!texte.isEmpty() && !texte.endsWith(QLatin1Char('\\')))
        texte += QLatin1Char('\\');
    texte += chemin;
    texte.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return texte;
}

void Atterrissage::fichier(QStringView chemin) {
    ++m_fichiers;
    const bool chezKorvane = ArriveDans(chemin, m_dossier);
    if (chezKorvane)
        ++m_chezKorvane;
    if (m_premiers.size() < kPremiers)
        m_premiers << chemin.toString();
    // Capped apart from the first list: a sixth file can still be the first one noted here.
    if (!chezKorvane && m_ailleurs.size() < kPremiers)
        m_ailleurs << chemin.toString();
}

std::optional<Atterrissage> AtterrissageDe(const platform::files::ReadFile& archive,
                                           const QString& dossier) {
    Atterrissage atterrissage(dossier);
    Visiteur visiteur(atterrissage);
    // A directory that fails midway discards the partial counts.
    if (archive::readDirectory(archive, visiteur) != zipresult::Ok)
        return std::nullopt;
    return atterrissage;
}
