#pragma once

#include <QString>

// Text for a command-line tool's output or error stream, readable wherever it goes: to a
// Windows console in its own characters (accents included, whatever its code page), to a file
// or a pipe, and on Linux everywhere, as UTF-8.
namespace platform::console {

enum class Flux { Sortie, Erreur };

void ecrire(Flux flux, const QString& texte);

} // namespace platform::console
