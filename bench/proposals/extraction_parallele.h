#pragma once

#include <QString>
#include <cstdint>

// Extracts every entry of a ZIP archive under a folder, on several threads: each worker opens
// its own libzip handle (handles are not shared across threads) and takes the next entry, the
// largest first, until none is left. ZipCrypto decryption, not inflate or the disk, bounds one
// core, and entries are independent, so the time falls with the number of cores until the
// largest entry alone is the limit.
//
// Returns the result codes of the archive component: 0 all extracted, -24 wrong password,
// -2 damaged archive, 105 a file that cannot be written, another non-zero code otherwise.
// Directories are made before the workers start; each file keeps its stored date.
namespace extraction {

struct Options {
    unsigned threads = 0;  // 0: one per core
    bool rapide = true;    // ZipCrypto decrypted here rather than by libzip
    // How the files reach the disk before extraire returns: not waited for, one fsync per
    // file, one syncfs of the destination's file system after the last file (the same
    // guarantee as a fsync of each, in one flush), or a fsync of each file of 1 MiB or more by
    // its worker (overlapping the extraction) and then the syncfs for the rest.
    enum class Durabilite { Aucune, FsyncParFichier, SyncfsALaFin, GrosFichiersPuisSyncfs };
    Durabilite durabilite = Durabilite::GrosFichiersPuisSyncfs;
};

int16_t extraire(const QString& archive, const QString& dossier, const QByteArray& motDePasse,
                 const Options& options = {});

} // namespace extraction
