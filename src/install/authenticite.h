#pragma once

#include "signature.h"

#include <QString>

#include <functional>
#include <optional>

#include "index_archive.h"

class GardeKorvane;
class VueMaj;
struct ValeursRun;

namespace platform {
class Transfer;
}
namespace platform::files {
class ReadFile;
}

// The authenticity gate of an update, between the download and the first change on disk.
//
// With the maker's public key set in MajKRV.ini, the archive's address followed by ".sig" is
// fetched through the transfer of the download: the update goes on only when that signature file is
// good, the version it signs is exactly the version the check read (VersionSite), that signed
// version is not older than the newest one installed with a good signature (an earlier date, or the
// same date and a lower release number), and the downloaded bytes, read through the descriptor the
// extraction will read, have the signed size and hash. (A version page older than that newest one
// is refused before anything is fetched.) A refusal sets EchecMaj to -1, deletes the download,
// shows a notice that says why, tells `garde` (when Korvane's window was asked to close) that
// nothing was changed, and ends the program. Without a key, one journal line says the update is
// not signed.
//
// `ecrite` gives the hash taken as the download wrote the file in this run's private folder,
// which stands for reading the file again when the open file has as many bytes as were hashed
// (TelechargementConforme). It is asked once the signature is read and found good, so that the
// hash may end meanwhile.
//
// Returns true when the update may go on. False once it was refused and the program ended; the
// call returns only under test hooks, and the caller then returns at once.
bool ControlerAuthenticite(VueMaj& vue, ValeursRun& run, platform::Transfer& inet,
                           const platform::files::ReadFile& telecharge, const QString& VersionSite,
                           GardeKorvane* garde,
                           const std::function<std::optional<EmpreinteTelechargee>()>& ecrite = {});

// Why a signature file that is not Valide makes the update not authentic, as the notice says it;
// `erreur` is why it could not be fetched, if it could not.
QString RaisonNonAuthentique(Authenticite etat, const QString& erreur);

// To be called once the extraction is over: when it succeeded (EchecMaj not -1) and the gate found
// this VersionSite signed in this run, that signed version becomes the newest installed, in vz.ini.
void NoterVersionAuthentique(ValeursRun& run, const QString& VersionSite);

// For an update by ranges, with the maker's key set: the index published beside the archive (its
// address followed by ".index") when it and the signature are good, of the version the check read
// (VersionSite), not older than the newest one installed with a good signature, and signed for
// the same archive (version, size and hash). nullopt otherwise: nothing is shown, and the whole
// download then goes through ControlerAuthenticite.
std::optional<IndexArchive> IndexAuthentique(ValeursRun& run, platform::Transfer& inet,
                                             const QString& VersionSite);
// The update by ranges installs what that index signs: its version is noted as the gate notes it.
void NoterIndexAuthentique(ValeursRun& run, const IndexArchive& index);
