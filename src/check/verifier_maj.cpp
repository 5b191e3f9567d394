#include "verifier_maj.h"

#include "aides.h"
#include "connexion.h"
#include "demarrage.h"
#include "fverifmaj.h"
#include "heure.h"
#include "piege.h"
#include "resultats.h"
#include "runtime_error.h"
#include "system.h"
#include "tibbox.h"
#include "transfer.h"
#include "valeurs_run.h"
#include "version_publiee.h"

using platform::Pointer;

namespace {

void enteteJournal(fVerifMaj& f) {
    Journal& j = f.journal();
    j.effacer();
    f.ajouterEnteteJournal(true);
    j.montrerDerniere();
    f.ajouterInvitation();
}

void connexionDirecte(fVerifMaj& f) {
    f.journal().ajouter(QStringLiteral("Connexion directe"));
    f.journal().montrerDerniere();
    f.Inet1().setAccessType(platform::Transfer::Default);
}

void connexionProxy(fVerifMaj& f, const QString& proxy, bool surlignerAdresse) {
    Journal& j = f.journal();
    j.ajouter(QStringLiteral("Connexion par votre proxy"));
    if (surlignerAdresse) {
        j.ajouter(proxy);
        j.montrerDerniere();
    } else {
        j.montrerDerniere();
        j.ajouter(proxy);
    }
    f.Inet1().setAccessType(platform::Transfer::NamedProxy);
    f.Inet1().setProxy(proxy);
}

} // namespace

void VérifierMAJ() {
    fVerifMaj* fenetre = fenetrePrincipale();
    if (!fenetre)
        return;
    fVerifMaj& f = *fenetre;
    ValeursRun& r = run();

    platform::setPointer(Pointer::Arrow);
    if (!InternetConnecte()) {
        TibBox(QStringLiteral("Vous n'êtes pas connecté à Internet !"), {},
               QStringLiteral("Internet - Connexion impossible"), QStringLiteral("OK"));
        return;
    }

    int extremites = 0;
    f.setProgression(25);
    const QString cheminVz = CheminApp() + QStringLiteral("vz.ini");
    ReglagesConnexion reglages;
    EtapeVerification([&] { reglages = LireReglagesConnexion(cheminVz); });
    const QDateTime maintenant = platform::now();
    const bool weekEnd = ExclusionWeekEnd(reglages.chkWE, maintenant.date());

    // A stored end that does not convert is a type mismatch; the connection is then direct.
    QTime debut, fin;
    bool fenetreLisible = true;
    fenetreLisible = EtapeVerification([&] {
        for (const auto& [texte, heure] :
             {std::pair{reglages.debut, &debut}, {reglages.fin, &fin}}) {
            if (texte.isEmpty())
                continue;
            const auto convertie = ConvertirHeure(texte);
            if (!convertie)
                platform::raise(platform::err::TypeMismatch);
            *heure = *convertie;
            ++extremites;
        }
    });
    f.setProgression(35);

    EtapeVerification([&] {
        f.Inet1().cancel();
        enteteJournal(f);
    });

    EtapeVerification([&] {
        const QString proxy = reglages.adresse + QStringLiteral(":") + reglages.port;
        if (!fenetreLisible) {
            connexionDirecte(f);
        } else if (extremites == 2 && !weekEnd) {
            if (DansLaFenetre(maintenant.time(), debut, fin) && reglages.opt == 1)
                connexionProxy(f, proxy, true);
            else
                connexionDirecte(f);
        } else if (reglages.opt == 1 && !weekEnd) {
            connexionProxy(f, proxy, false);
        } else {
            connexionDirecte(f);
        }
    });

    f.setProgression(75);
    platform::processEvents();
    if (platform::programEnded())
        return;

    r.VersionSite.clear();
    EtapeVerification([&] { r.VersionSite = LireVersionNet(); });
    if (r.VersionSite.isEmpty()) {
        EtapeVerification([&] {
            r.VersionSite = LireVersionPubliee(f.Inet1().openUrl(r.ParamLancement.PageHTMLVersion));
        });
        if (platform::programEnded())
            return;
        f.journal().ajouter(QStringLiteral("Réception ..."));
        f.journal().montrerDerniere();
        f.setProgression(75);
    }
    f.setProgression(91);

    ComparerEtConclure();
}
