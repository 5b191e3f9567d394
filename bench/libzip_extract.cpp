// The extraction proposed in bench/proposals/ (libzip, one handle per worker thread), to
// measure on its own what the program's Compresseur could reach on this machine.
//
//   bench_libzip ARCHIVE DESTINATION PASSWORD [THREADS [libzip|ours] [none|fsync|syncfs|large+syncfs]]
//
// THREADS 0 is one per core, 1 a plain loop; "libzip" leaves the decryption to libzip (its own
// ZipCrypto); the last word says how the files reach the disk (default large+syncfs: a fsync
// of each large file by its worker, then one syncfs).
#include "extraction_parallele.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
    if (argc < 4 || argc > 7) {
        std::fprintf(stderr,
                     "usage: %s ARCHIVE DESTINATION PASSWORD"
                     " [THREADS [libzip|ours] [none|fsync|syncfs|large+syncfs]]\n",
                     argv[0]);
        return 2;
    }
    extraction::Options options;
    if (argc >= 5) options.threads = static_cast<unsigned>(std::atoi(argv[4]));
    if (argc >= 6) options.rapide = std::string_view(argv[5]) != "libzip";
    if (argc == 7) {
        const std::string_view d = argv[6];
        using D = extraction::Options::Durabilite;
        options.durabilite = d == "none"     ? D::Aucune
                             : d == "fsync"  ? D::FsyncParFichier
                             : d == "syncfs" ? D::SyncfsALaFin
                                             : D::GrosFichiersPuisSyncfs;
    }
    const int16_t code = extraction::extraire(QString::fromLocal8Bit(argv[1]),
                                              QString::fromLocal8Bit(argv[2]), argv[3], options);
    if (code != 0) std::fprintf(stderr, "%s: code %d\n", argv[0], int(code));
    return code == 0 ? 0 : 1;
}
