#pragma once

#include <QString>

class VueMaj;

// File, path and system helpers shared by the whole program. Paths are program path texts
// (Windows paths, or host paths on this system).

// The program folder, ending with the path separator.
QString CheminApp();
// Ordinary-file test by directory listing; true when the listing itself fails (a web address).
bool FichierExiste(const QString& chemin);
// The long form of an existing path; raises error 53 otherwise.
QString CheminLong(const QString& chemin);
// The text before its first NUL character.
QString CouperNul(const QString& texte);
// The temporary folder, long form, ending with the separator; raises 53 when it does not exist.
QString DossierTemp();
// The text after the last occurrence of the separator. Shows a notice on the view and returns ""
// when the text names no existing file; raises error 6 for a text of 32,767 characters or more.
QString ApresDernier(VueMaj& vue, const QString& texte, const QString& separateur);
bool InternetConnecte();
// Asks the top-level window with exactly this title to close, without waiting.
void FermerFenetre(const QString& titre);
