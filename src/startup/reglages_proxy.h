#pragma once

#include <QString>
#include <array>

// Section "Proxy" of vz.ini, the user's connection settings: the connection dialog writes them,
// the check reads them. Its only owner: no one else names its keys.
struct ReglagesProxy {
    int chk = 0;   // "chk": 1 when the password is kept
    int chkWE = 0; // "chkWE": 1 for a direct connection at the week-end
    int opt = 0;   // "opt": 1 through the proxy below, else the system's default
    // "txt-0" to "txt-5": address, port, user, the kept password as mot_de_passe.h protects it,
    // and the daily window's start and end.
    std::array<QString, 6> txt;
};

ReglagesProxy LireReglagesProxy(const QString& cheminVz);
// Writes the nine keys, in the order of the dialog's form (changed keys keep their place).
void EcrireReglagesProxy(const QString& cheminVz, const ReglagesProxy& reglages);
