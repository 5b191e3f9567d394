#pragma once

#include <QString>
#include <QStringList>

class VueMaj;
struct ValeursRun;

// The command line: the arguments after the program name joined with single spaces.
QString LigneDeCommande(const QStringList& arguments);

// The path of the launch settings file in the command line: the whole text, without the one
// pair of double quotes around it that Windows programs and shells put around a path with blanks.
QString CheminDeLaLigne(const QString& ligneCommande);

// The startup checks and the reading of the launch settings into the values of the run. The
// run takes the locks of its program folder and of its installation (the drive root of
// Korvane's executable, or the key's root) for its whole life; while another run holds one, the
// start is refused with a notice on the view (the window, not shown yet). Returns false when the
// start was refused (its notice shown, the program ended). A launch settings file none of whose
// keys can be read (no section [MajKRV], or a file that cannot be read) is refused too.
bool Demarrer(VueMaj& vue, ValeursRun& run, const QString& ligneCommande);

// Reads "VersionNet" of the launch settings file (read at each check).
QString LireVersionNet(const ValeursRun& run);

// The USB key version file: CheminCleUSB followed by "ORBA\VersionClé.txt".
QString CheminFichierVersionCle(const ValeursRun& run);
// Its "CléUSB" value in section "Version" (empty when absent).
QString LireVersionCle(const ValeursRun& run);
