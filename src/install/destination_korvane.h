#pragma once

#include <QString>

class GardeKorvane;
class VueMaj;
struct ValeursRun;

namespace platform::files {
class ReadFile;
}

// The last check before anything of the installation changes: an update none of whose files
// land in Korvane's folder (the folder of CheminKRV in normal mode, the key's ORBA folder in
// USB-key mode) would install beside Korvane and leave it as it was, so it is refused as the
// authenticity gate refuses: EchecMaj -1, the download deleted, a notice that says where its
// files would have gone (for the user to tell the maker), `garde` told that nothing changed, the
// program ended. An archive whose directory cannot be read is the extraction's to report.
//
// Returns true when the update may go on; false once it was refused and the program ended (the
// call returns only under test hooks, and the caller then returns at once).
bool ControlerDestination(VueMaj& vue, ValeursRun& run, const platform::files::ReadFile& archive,
                          const QString& CheminKRV, GardeKorvane* garde);
