/*
 * Turns the stored proxy settings into the way one check connects. LireReglagesConnexion copies
 * the fields the rule needs, and ChoisirConnexion applies them to a date and time it is given, so
 * nothing here reads the clock.
 */
#include "connexion.h"

#include "heure.h"
#include "reglages_proxy.h"

ReglagesConnexion LireReglagesConnexion(const QString& cheminVz) {
    const ReglagesProxy lus = LireReglagesProxy(cheminVz);
    ReglagesConnexion r;
    r.adresse = lus.txt[0];
    r.port = lus.txt[1];
    r.debut = lus.txt[4];
    r.fin = lus.txt[5];
    r.chkWE = lus.chkWE;
    r.opt = lus.opt;
    return r;
}

bool ExclusionWeekEnd(int chkWE, const QDate& jour) {
    // Qt numbers Monday 1 to Sunday 7.
    return chkWE == 1 && jour.dayOfWeek() >= 6;
}

bool DansLaFenetre(const QTime& maintenant, const QTime& debut, const QTime& fin) {
    const int minute = maintenant.hour() * 60 + maintenant.minute();
    // Seconds are dropped: with an end of 18:00, 18:00:59 gives jusquaFin 0 and is inside, 18:01
    // gives -1 and is outside.
    const int depuisDebut = minute - (debut.hour() * 60 + debut.minute());
    const int jusquaFin = (fin.hour() * 60 + fin.minute()) - minute;
    return depuisDebut >= 0 && jusquaFin >= 0;
}

ChoixConnexion ChoisirConnexion(const ReglagesConnexion& reglages, const QDateTime& maintenant) {
    ChoixConnexion choix;
    QTime debut, fin;
    int extremites = 0;
    for (const auto& [texte, heure] : {std::pair{&reglages.debut, &debut}, {&reglages.fin, &fin}}) {
        // An empty end is not counted, so a single end restricts nothing, yet it must still
        // convert.
        if (texte->isEmpty())
            continue;
        const auto convertie = ConvertirHeure(*texte);
        if (!convertie) {
            choix.heureIllisible = true;
            // Leaves before opt is looked at: an unreadable end is reported even with the proxy
            // off, with proxy false and adresse empty.
            return choix;
        }
        *heure = *convertie;
        ++extremites;
    }
    const bool weekEnd = ExclusionWeekEnd(reglages.chkWE, maintenant.date());
    choix.adresse = reglages.adresse + u':' + reglages.port;
    // Within a window of two ends the journal highlights the address; otherwise the line above.
    const bool avecFenetre = extremites == 2 && !weekEnd;
    choix.proxy = reglages.opt == 1 && !weekEnd &&
                  (!avecFenetre || DansLaFenetre(maintenant.time(), debut, fin));
    choix.adresseSurlignee = choix.proxy && avecFenetre;
    return choix;
}
