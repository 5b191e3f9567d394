#pragma once

#include <QString>

class VueMaj;

// The authenticity gate of an update, between the download and the first change on disk.
//
// With the maker's public key set in MajKRV.ini, a published version dated before the newest one
// installed with a good signature is refused; otherwise the archive's address followed by ".sig"
// is fetched through the view's Inet1 and the downloaded archive checked against it. A refusal sets EchecMaj
// to -1, deletes the download, shows a notice, starts Korvane again in normal mode (nothing was
// changed) and ends the program. Without a key, one journal line says the update is not signed.
//
// Returns true when the update may go on. False once it was refused and the program ended; the
// call returns only under test hooks, and the caller then returns at once.
bool ControlerAuthenticite(VueMaj& vue, const QString& fichierTelecharge, const QString& CheminKRV,
                           const QString& VersionSite);

// To be called once the extraction is over: when it succeeded (EchecMaj not -1) and the gate found
// this VersionSite authentic, its date becomes the newest signed version installed, in vz.ini.
void NoterVersionAuthentique(const QString& VersionSite);
