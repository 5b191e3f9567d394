#pragma once

#include <QString>

// Extraction of the update archive into the destination, with the password of the user mode.
// Reports its result through EchecMaj, the journal and a notice.
void Decompresser(const QString& destination, const QString& archive);
// The second attempt after a refused password; called only by Decompresser.
void DecompresserReprise(const QString& destination, const QString& archive);
