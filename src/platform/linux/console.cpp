/*
 * Writes text to stdout or stderr as UTF-8, flushing the stream after each call.
 */
#include "console.h"

#include <cstdio>

namespace platform::console {

void ecrire(Flux flux, const QString& texte) {
    std::FILE* f = flux == Flux::Sortie ? stdout : stderr;
    std::fputs(texte.toUtf8().constData(), f);
    std::fflush(f);
}

} // namespace platform::console
