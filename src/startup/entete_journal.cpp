/*
 * Writes the journal's opening lines: what is checked and where it is installed, by mode, then how
 * to start the check when automatic start is off.
 */
#include "entete_journal.h"

#include "valeurs_run.h"
#include "vue_maj.h"

void EcrireEnteteJournal(VueMaj& vue, const ValeursRun& run, bool titreEntreGuillemets) {
    const ParametresLancement& p = run.ParamLancement;
    if (run.ModeCle) {
        vue.ajouterLigne(QStringLiteral("Vérification de la version de votre clé USB"));
        vue.ajouterLigne(QStringLiteral("Votre version : ") + run.VersionCle);
        vue.ajouterLigne(QStringLiteral("Votre clé USB est connectée à : ") + p.CheminCleUSB);
        vue.ajouterLigne(QStringLiteral("Ne la déconnectez pas !"));
    } else {
        // The flag changes only the third line; the first quotes the title either way.
        const QString titre = titreEntreGuillemets ? u'\'' + p.Titre + u'\'' : p.Titre;
        vue.ajouterLigne(QStringLiteral("Vérification de la version de '") + p.Titre + u'\'');
        vue.ajouterLigne(QStringLiteral("Votre version : ") + p.Version);
        vue.ajouterLigne(titre + QStringLiteral(" est installé dans :"));
        vue.ajouterLigne(p.CheminKRV);
    }
}

void EcrireInvitation(VueMaj& vue) {
    if (vue.caseCochee(0))
        return;
    // The caption comes from the view, so the line names the button as it is shown.
    vue.ajouterLigne(QStringLiteral("Appuyez sur '") + vue.legendeVerification() + u'\'');
    vue.ajouterLigne(QStringLiteral("pour démarrer la vérification"));
}
