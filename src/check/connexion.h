#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The connection choice of a check from section "Proxy" of vz.ini.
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
