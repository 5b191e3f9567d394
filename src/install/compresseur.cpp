#include "compresseur.h"

#include "demarrage.h"

#include "codepage.h"
#include "extraction.h"
#include "files.h"
#include "ini.h"
#include "moteur_zip.h"
#include "paths.h"
#include "progression.h"
#include "recuperation.h"
#include "reglages.h"
#include "result_codes.h"
#include "runtime_error.h"
#include "system.h"
#include "valeurs_run.h"
#include "vue_maj.h"

#include <QScopeGuard>

#include <exception>
#include <utility>

using namespace platform;
namespace files = platform::files;

namespace {

const QString kTitreErreur = QStringLiteral("Attention ! Erreur de décompression");
const QString kLigneErreur = QStringLiteral("Erreur de décompression");

MoteurZip& moteur() {
    static MoteurZip m;
    return m;
}

// The caller's `avantInstallation`, asked once: from inside the extraction while it stages, or
// after an extraction that ended before staging, so that what it failed with is told after the
// answer. None: the answer is yes.
class Avant {
public:
    explicit Avant(std::function<bool()> avant) : m_avant(std::move(avant)) {}
    // From inside the extraction: an error stops it, and is raised again by apres().
    bool pendant() {
        m_demande = true;
        try {
            return m_oui = m_avant();
        } catch (...) {
            m_erreur = std::current_exception();
            return m_oui = false;
        }
    }
    // Once the extraction is over, or before it: asks when it was not asked yet (and the program
    // goes on). False when the update was refused.
    bool apres() {
        // An error or a no ends the update here.
        const auto fin = qScopeGuard([this] {
            if (!m_oui || std::uncaught_exceptions() > 0)
                setPointer(Pointer::Arrow);
        });
        if (m_erreur)
            std::rethrow_exception(std::exchange(m_erreur, {}));
        if (m_avant && !m_demande && !programEnded()) {
            m_demande = true;
            m_oui = m_avant();
        }
        return m_oui;
    }
    bool aDemander() const { return m_avant && !m_demande; }
    // The user gave up before anything was staged: nothing is left to say yes to.
    void oublier() { m_demande = true; }

private:
    std::function<bool()> m_avant;
    bool m_demande = false;
    bool m_oui = true;
    std::exception_ptr m_erreur;
};

int16_t extraire(VueMaj& vue, ComposantZip& zip, Avant& avant) {
    if (!zip.ouverte)
        zip.ouverte = files::ReadFile::open(paths::toHost(zip.archive));
    const QString destination = paths::toHost(zip.destination);
    if (moteur()) {
        // A scripted engine writes nothing of its own: asked first, as before any extraction.
        if (avant.aDemander() && !avant.pendant())
            return zipresult::Rejected;
        return moteur()(zip.ouverte, destination, zip.motDePasse);
    }
    // The window may be closed while the extraction runs: the program then ends with the
    // installation as it was.
    archive::Limits limits;
    limits.abandoned = [] { return programEnded(); };
    limits.progress = [&vue](uint64_t faits, uint64_t total) {
        vue.avancer(Etape::Decompression, qint64(faits), qint64(total));
        vue.ligneDeProgression(TexteDecompression(qint64(faits), qint64(total)));
    };
    limits.registry = RegistresRecuperation().first();
    limits.only = zip.entrees;
    limits.accept = zip.accepter;
    limits.untilFree = zip.fichiersLibres;
    if (avant.aDemander())
        limits.meanwhile = [&avant] { return avant.pendant(); };
    return archive::extractAll(zip.ouverte, destination, zip.motDePasse, limits);
}

// The password of the user mode as the bytes the archives were encrypted with; none for a
// mode without an entry. Normal mode always uses the entry of the empty mode.
std::optional<QByteArray> motDePasseDuMode(const ValeursRun& run) {
    const QString mode = run.ModeCle ? run.ParamLancement.ModeUtil : QString();
    return reglages::OctetsMotDePasseArchive(mode);
}

// What the error trap of both procedures reports of a run-time error.
void signalerErreur(VueMaj& vue, ValeursRun& run, bool avecJournal, const CaughtError& erreur) {
    run.EchecMaj = -1;
    if (avecJournal)
        vue.ajouterLigne(kLigneErreur);
    setPointer(Pointer::Arrow);
    vue.avis(QStringLiteral("Erreur ") + QString::number(erreur.number) + QLatin1Char(' ') +
                 erreur.description,
             kTitreErreur);
}

void signalerEchec(VueMaj& vue, ValeursRun& run, const QString& texte,
                   const QString& titre = kTitreErreur) {
    run.EchecMaj = -1;
    vue.ajouterLigne(kLigneErreur);
    vue.avis(texte, titre);
}

void reussite(ValeursRun& run) {
    if (run.ModeCle)
        run.VersionCle = LireVersionCle(run);
    run.EchecMaj = 0;
}

// The user chose not to wait for a file in use: the update fails with nothing changed, and the
// question was all there is to say.
void abandon(ValeursRun& run) {
    run.EchecMaj = -1;
}

// The failures both attempts report alike.
void signalerCode(VueMaj& vue, ValeursRun& run, int16_t code) {
    if (code == zipresult::FileAccess)
        signalerEchec(vue, run, QStringLiteral("Accès interdit à un fichier"));
    else if (code == zipresult::Damaged)
        signalerEchec(vue, run, QStringLiteral("Le fichier zip est corrompu."));
    else
        signalerEchec(vue, run, QStringLiteral("Erreur ") + QString::number(code));
}

// An update by ranges whose bytes are not those expected gives way to the whole download.
bool refusPartiel(ValeursRun& run, int16_t code) {
    run.MhZip1.partielRefuse =
        run.MhZip1.entrees && (code == zipresult::Rejected || code == zipresult::Damaged);
    return run.MhZip1.partielRefuse;
}

// The settings and the run shared by both attempts; false when the run raised an error.
bool lancer(VueMaj& vue, ValeursRun& run, bool premiere, const QString& destination,
            const QString& archive, std::shared_ptr<const files::ReadFile> verifiee,
            int16_t& code) {
    setPointer(Pointer::Hourglass);
    ComposantZip& zip = run.MhZip1;
    Avant avant(std::exchange(zip.avantInstallation, {}));
    // A setting that fails is reported, and the next one is made all the same; what comes
    // before the extraction is told first.
    if (premiere)
        if (const auto erreur = capture([&] { zip.motDePasse = motDePasseDuMode(run); })) {
            if (!avant.apres())
                return false; // refused: the program ended
            signalerErreur(vue, run, true, *erreur);
        }
    // The second attempt reads the file the first one read.
    if (premiere || zip.archive != archive)
        zip.ouverte = std::move(verifiee);
    zip.archive = archive;
    zip.destination = destination;
    const std::optional<CaughtError> erreur = capture([&] { code = extraire(vue, zip, avant); });
    if (!erreur && code == zipresult::Declined)
        avant.oublier();
    if (!avant.apres())
        return false; // refused: the program ended
    if (erreur) {
        signalerErreur(vue, run, premiere, *erreur);
        return false;
    }
    if (programEnded())
        return false;
    setPointer(Pointer::Arrow);
    return true;
}

} // namespace

void remplacerMoteurZip(MoteurZip m) {
    moteur() = std::move(m);
}

void Decompresser(VueMaj& vue, ValeursRun& run, const QString& destination, const QString& archive,
                  std::shared_ptr<const files::ReadFile> verifiee) {
    // The archive is not kept open past the update's extraction.
    const auto fermer = qScopeGuard([&run] { run.MhZip1.ouverte.reset(); });
    int16_t code = 0;
    if (!lancer(vue, run, true, destination, archive, std::move(verifiee), code))
        return;
    if (refusPartiel(run, code))
        return;
    if (code == zipresult::Ok)
        reussite(run);
    else if (code == zipresult::Declined)
        abandon(run);
    else if (code == zipresult::WrongPassword)
        DecompresserReprise(vue, run, destination, archive);
    else
        signalerCode(vue, run, code);
}

void DecompresserReprise(VueMaj& vue, ValeursRun& run, const QString& destination,
                         const QString& archive) {
    const auto fermer = qScopeGuard([&run] { run.MhZip1.ouverte.reset(); });
    int16_t code = 0;
    if (!lancer(vue, run, false, destination, archive, {}, code))
        return;
    if (refusPartiel(run, code))
        return;
    if (code == zipresult::Ok)
        reussite(run);
    else if (code == zipresult::Declined)
        abandon(run);
    else if (code == zipresult::WrongPassword)
        signalerEchec(vue, run, QStringLiteral("Le mot de passe du fichier zip est erroné."),
                      QStringLiteral("Attention ! Accès interdit au fichier zip"));
    else
        signalerCode(vue, run, code);
}
