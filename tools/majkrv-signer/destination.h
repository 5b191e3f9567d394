#pragma once

#include "atterrissage.h"

#include <QString>
#include <QStringList>

#include <optional>

// Where the files of a publication land, as the maker is shown it: under the drive root of
// Korvane's executable in normal mode, under the USB key's root in its modes.
namespace signataire {

struct Destination {
    bool modeCle = false;
    QString korvane; // Korvane's executable, as CheminKRV gives it (normal mode)

    // Korvane's folder below the destination.
    QString dossier() const { return DossierDeKorvane(modeCle, korvane); }
    // A path below the destination, as Windows writes it: "C:\Program Files\ORBA\orba.exe";
    // on a key, from its root: "\ORBA\orba.exe".
    QString chemin(QStringView relatif) const;
    // Korvane's folder, said in full: "C:\Program Files\ORBA\", "\ORBA\ sur la clé USB".
    QString dossierEnClair() const;
    // Where the archive is extracted, said in full.
    QString racineEnClair() const;
};

// Why the text is not the full path of an executable on a drive, as CheminKRV gives it; empty
// when it is.
QString korvaneInvalide(const QString& chemin);
// Whether --korvane, when given, may be: a full path, and a normal mode's publication or check
// to apply to. False after saying why not.
bool korvaneAccepte(const std::optional<QString>& korvane, bool modeNormal);

// The lines that show where the first files would land, then how many others there are.
QStringList lignesDesFichiers(const Destination& d, const Atterrissage& a, const QString& retrait);

} // namespace signataire
