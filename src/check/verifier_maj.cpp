#include "verifier_maj.h"

#include "aides.h"
#include "connexion.h"
#include "demarrage.h"
#include "entete_journal.h"
#include "paths.h"
#include "piege.h"
#include "resultats.h"
#include "runtime_error.h"
#include "system.h"
#include "tibbox.h"
#include "transfer.h"
#include "valeurs_run.h"
#include "version_publiee.h"
#include "vue_maj.h"

using platform::Pointer;

namespace {

void enteteJournal(VueMaj& vue) {
    vue.effacerJournal();
    EcrireEnteteJournal(vue, true);
    vue.montrerDerniereLigne();
    EcrireInvitation(vue);
}

void appliquer(VueMaj& vue, const ChoixConnexion& choix) {
    if (!choix.proxy) {
        vue.ajouterLigne(QStringLiteral("Connexion directe"));
        vue.montrerDerniereLigne();
        vue.Inet1().setAccessType(platform::Transfer::Default);
        return;
    }
    vue.ajouterLigne(QStringLiteral("Connexion par votre proxy"));
    if (choix.adresseSurlignee) {
        vue.ajouterLigne(choix.adresse);
        vue.montrerDerniereLigne();
    } else {
        vue.montrerDerniereLigne();
        vue.ajouterLigne(choix.adresse);
    }
    vue.Inet1().setAccessType(platform::Transfer::NamedProxy);
    vue.Inet1().setProxy(choix.adresse);
}

} // namespace

void VérifierMAJ(VueMaj& vue) {
    ValeursRun& r = run();

    platform::setPointer(Pointer::Arrow);
    if (!InternetConnecte()) {
        TibBox(QStringLiteral("Vous n'êtes pas connecté à Internet !"), {},
               QStringLiteral("Internet - Connexion impossible"), QStringLiteral("OK"));
        return;
    }

    vue.setProgression(25);
    ReglagesConnexion reglages;
    EtapeVerification([&] { reglages = LireReglagesConnexion(platform::paths::optionsFile()); });
    const ChoixConnexion choix = ChoisirConnexion(reglages, platform::now());
    // A stored window end that does not convert is a type mismatch; the connection is direct.
    if (choix.heureIllisible)
        SignalerErreurVerification(platform::err::TypeMismatch,
                                   platform::standardDescription(platform::err::TypeMismatch));
    vue.setProgression(35);

    EtapeVerification([&] {
        vue.Inet1().cancel();
        enteteJournal(vue);
    });
    EtapeVerification([&] { appliquer(vue, choix); });

    vue.setProgression(75);
    platform::processEvents();
    if (platform::programEnded())
        return;

    r.VersionSite.clear();
    EtapeVerification([&] { r.VersionSite = LireVersionNet(); });
    if (r.VersionSite.isEmpty()) {
        EtapeVerification([&] {
            // A proxy's (or the server's) error page that says the check cannot go through
            // is read as such; any other error answer fails the fetch.
            bool pageDErreur = false;
            const QString page =
                vue.Inet1().openUrl(r.ParamLancement.PageHTMLVersion, [&](const QString& corps) {
                    return pageDErreur = PageDErreurLisible(corps);
                });
            r.VersionSite = pageDErreur ? LirePageDErreur(page) : LireVersionPubliee(page);
        });
        if (platform::programEnded())
            return;
        vue.ajouterLigne(QStringLiteral("Réception ..."));
        vue.montrerDerniereLigne();
        vue.setProgression(75);
    }
    vue.setProgression(91);

    ComparerEtConclure(vue);
}
