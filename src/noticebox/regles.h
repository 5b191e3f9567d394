#pragma once

#include <QString>
#include <array>
#include <optional>

// The rules of the notice box that depend on nothing but their arguments. Sizes in twips.
namespace regles {

// Icon slot for a title already stripped of its leading spaces: the first keyword that the
// title begins with (compared in lower case, accented capitals included), else the question
// mark when button 1 has a caption and the information sign otherwise.
int ChoisirIcone(const QString& titre, const QString& bouton1);

// Left and width of each button (index 0 to 2) for the captions given, or nullopt for the one
// combination without a layout (button 2 without button 1): the buttons then stay where they are.
struct Disposition {
    std::array<int, 3> gauche{};
    std::array<int, 3> largeur{};
};
std::optional<Disposition> DispositionBoutons(bool avecBouton1, bool avecBouton2);

// Most display lines the text box grows to on a screen this many pixels high.
int PlafondLignes(int hauteurEcranPixels);

// Height of the text box for n display lines, and the window's outer height around it. Each
// line takes 220 twips, or the height of a line of the font the box really got when that is
// taller (a substitute for Arial), so that the last line is never cut.
constexpr int HauteurTexte(int lignes, int twipsParLigne = 220) {
    return 95 + (twipsParLigne > 220 ? twipsParLigne : 220) * lignes;
}
constexpr int HautBoutons(int hauteurTexte) {
    return hauteurTexte + 245;
}
constexpr int HautCase(int hauteurTexte) {
    return hauteurTexte + 725;
}
constexpr int HauteurExterieure(int hauteurTexte, bool avecCase) {
    return hauteurTexte + (avecCase ? 1430 : 1060);
}

// A title whose caption begins with "aide" (any case) shows its box without waiting.
bool SansAttente(const QString& legende);

// The memory value read as a number (blanks around it allowed, a decimal point accepted);
// nullopt when it is no number, an empty value included.
std::optional<double> ValeurMemoire(const QString& valeur);

} // namespace regles
