#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The connection choice of a check from section "Proxy" of vz.ini (reglages_proxy.h).
struct ReglagesConnexion {
    QString adresse; // "txt-0"
    QString port;    // "txt-1"
    QString debut;   // "txt-4", daily window start
    QString fin;     // "txt-5", daily window end
    int chkWE = 0;
    int opt = 0;
};

ReglagesConnexion LireReglagesConnexion(const QString& cheminVz);

// Whether the week-end exclusion holds: "chkWE" is 1 and the day is a Saturday or a Sunday.
bool ExclusionWeekEnd(int chkWE, const QDate& jour);

// Whether the time, to the minute, lies within the window, both ends included. A window that
// would cross midnight never contains it.
bool DansLaFenetre(const QTime& maintenant, const QTime& debut, const QTime& fin);

// How a check connects, and how the journal says it.
struct ChoixConnexion {
    bool proxy = false; // through the named proxy `adresse`, else the system's default
    QString adresse;    // the proxy text: address, a colon and port, whatever they hold
    bool adresseSurlignee =
        false;                   // the address line is highlighted, not "Connexion par votre proxy"
    bool heureIllisible = false; // a stored window end does not convert: reported, then direct
};

// The connection rule: the proxy only when "opt" is 1, the week-end exclusion does not hold,
// and fewer than two window ends are set or the time, to the minute, lies within the window.
ChoixConnexion ChoisirConnexion(const ReglagesConnexion& reglages, const QDateTime& maintenant);
