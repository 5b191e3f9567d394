/*
 * Runs one update check from start to finish. It stops at once when there is no connection;
 * otherwise it sets up the transfer from the stored settings, obtains the published version and
 * passes it on to be compared. The version text travels in run.VersionSite: LireVersionNet is
 * tried first, and the page is fetched only if that leaves it empty. The transfer is cancelled
 * before its access type and proxy are set, and both must be set before openUrl uses them.
 */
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
#include "transfer.h"
#include "valeurs_run.h"
#include "version_publiee.h"
#include "vue_maj.h"

using platform::Pointer;

namespace {

void enteteJournal(VueMaj& vue, const ValeursRun& run) {
    vue.effacerJournal();
    EcrireEnteteJournal(vue, run, true);
    vue.montrerDerniereLigne();
    EcrireInvitation(vue);
}

// The direct case returns early, so setProxy is reached only with the NamedProxy access type.
void appliquer(VueMaj& vue, platform::Transfer& inet, const ChoixConnexion& choix) {
    if (!choix.proxy) {
        vue.ajouterEtMontrer(QStringLiteral("Connexion directe"));
        inet.setAccessType(platform::Transfer::Default);
        return;
    }
    vue.ajouterLigne(QStringLiteral("Connexion par votre proxy"));
    // The two branches differ in order: a highlighted address is added and then shown, while
    // otherwise the last line is shown before the address is added, so the announcement is the
    // line brought into view.
    if (choix.adresseSurlignee) {
        vue.ajouterEtMontrer(choix.adresse);
    } else {
        vue.montrerDerniereLigne();
        vue.ajouterLigne(choix.adresse);
    }
    inet.setAccessType(platform::Transfer::NamedProxy);
    inet.setProxy(choix.adresse);
}

} // namespace

void VérifierMAJ(VueMaj& vue, ValeursRun& run, platform::Transfer& inet) {
    platform::setPointer(Pointer::Arrow);
    if (!InternetConnecte()) {
        vue.avis(QStringLiteral("Vous n'êtes pas connecté à Internet !"),
                 QStringLiteral("Internet - Connexion impossible"), QStringLiteral("OK"));
        return;
    }

    vue.avancer(Etape::EnLigne);
    // Declared outside the lambda because the connection choice below still needs it.
    ReglagesConnexion reglages;
    EtapeVerification(vue,
                      [&] { reglages = LireReglagesConnexion(platform::paths::optionsFile()); });
    const ChoixConnexion choix = ChoisirConnexion(reglages, platform::now());
    // A stored window end that does not convert is a type mismatch; the connection is direct.
    if (choix.heureIllisible)
        SignalerErreurVerification(vue, platform::err::TypeMismatch,
                                   platform::standardDescription(platform::err::TypeMismatch));
    vue.avancer(Etape::ConnexionChoisie);

    EtapeVerification(vue, [&] {
        inet.cancel();
        enteteJournal(vue, run);
    });
    EtapeVerification(vue, [&] { appliquer(vue, inet, choix); });

    vue.avancer(Etape::VersionDemandee);
    // Pending events run here and may end the program, hence the test before anything is fetched.
    platform::processEvents();
    if (platform::programEnded())
        return;

    // Emptied first, so that a version left by an earlier check cannot pass for the answer of this
    // one and skip the fetch.
    run.VersionSite.clear();
    EtapeVerification(vue, [&] { run.VersionSite = LireVersionNet(run); });
    if (run.VersionSite.isEmpty()) {
        EtapeVerification(vue, [&] {
            // A proxy's (or the server's) error page that says the check cannot go through
            // is read as such; any other error answer fails the fetch.
            bool pageDErreur = false;
            // The callback judges the body of an error answer. Its result both tells openUrl
            // whether to accept that body and, through the flag, selects the parser below; for an
            // ordinary page the flag stays false.
            const QString page =
                inet.openUrl(run.ParamLancement.PageHTMLVersion, [&](const QString& corps) {
                    return pageDErreur = PageDErreurLisible(corps);
                });
            run.VersionSite = pageDErreur ? LirePageDErreur(page) : LireVersionPubliee(page);
        });
        // Tested again after the fetch: once the program has ended, nothing more goes to the view
        // and no comparison starts.
        if (platform::programEnded())
            return;
        vue.ajouterEtMontrer(QStringLiteral("Réception ..."));
        vue.avancer(Etape::VersionDemandee);
    }
    vue.avancer(Etape::VersionRecue);

    ComparerEtConclure(vue, run, inet);
}
