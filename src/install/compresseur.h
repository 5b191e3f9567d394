#pragma once

#include <QString>

#include <memory>

class VueMaj;
struct ValeursRun;

namespace platform::files {
class ReadFile;
}

// Extraction of the update archive into the destination, with the password of the user mode,
// through the archive component of the run. Reports its result through EchecMaj, the view's
// journal and a notice. The archive is read
// through `verifiee` when given (the download as its authenticity was checked, whatever its
// path has become since); otherwise the file at `archive` is opened once for the extraction.
void Decompresser(VueMaj& vue, ValeursRun& run, const QString& destination, const QString& archive,
                  std::shared_ptr<const platform::files::ReadFile> verifiee = {});
// The second attempt after a refused password; called only by Decompresser.
void DecompresserReprise(VueMaj& vue, ValeursRun& run, const QString& destination,
                         const QString& archive);
