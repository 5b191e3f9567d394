#include "console.h"

#include <windows.h>

#include <cstdio>

namespace platform::console {

void ecrire(Flux flux, const QString& texte) {
    std::FILE* f = flux == Flux::Sortie ? stdout : stderr;
    std::fflush(f);
    const HANDLE h = GetStdHandle(flux == Flux::Sortie ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (h != INVALID_HANDLE_VALUE && h && GetConsoleMode(h, &mode)) {
        // A console shows UTF-16 as it is; its code page would turn the accents into others.
        const std::wstring large = texte.toStdWString();
        DWORD ecrits = 0;
        WriteConsoleW(h, large.data(), DWORD(large.size()), &ecrits, nullptr);
        return;
    }
    std::fputs(texte.toUtf8().constData(), f);
    std::fflush(f);
}

} // namespace platform::console
