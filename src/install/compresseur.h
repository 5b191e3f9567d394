#pragma once

#include <QString>

class VueMaj;

// Extraction of the update archive into the destination, with the password of the user mode.
// Reports its result through EchecMaj, the view's journal and a notice.
void Decompresser(VueMaj& vue, const QString& destination, const QString& archive);
// The second attempt after a refused password; called only by Decompresser.
void DecompresserReprise(VueMaj& vue, const QString& destination, const QString& archive);
