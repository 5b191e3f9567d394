#include "extraction_parallele.h"

#include <zip.h>
#include <zlib.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace extraction {
namespace {

constexpr int16_t kOk = 0;
constexpr int16_t kAccesFichier = 105;
constexpr int16_t kMotDePasse = -24;
constexpr int16_t kCorrompu = -2;
constexpr int16_t kAutre = 1;

struct Entree {
    zip_uint64_t index;
    fs::path chemin;
    zip_uint64_t tailleCompressee;
    zip_uint64_t taille;
    time_t date;
    zip_uint32_t crc;
    zip_uint16_t methode;
    zip_uint16_t chiffrement;
};

// Traditional PKWARE decryption. libzip 1.7 updates its keys through one zlib crc32() call per
// byte, which makes decryption, not inflate, the cost of an extraction (half the profile);
// the same keys kept in registers, with zlib's own table, run about four times faster.
class ZipCrypto {
public:
    explicit ZipCrypto(const QByteArray& motDePasse) : m_table(get_crc_table()) {
        for (const char c : motDePasse) maj(static_cast<uint8_t>(c));
    }
    void dechiffrer(uint8_t* p, size_t n) {
        uint32_t k0 = m_k0, k1 = m_k1, k2 = m_k2;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t t = (k2 | 2) & 0xffff;
            const uint8_t c = p[i] ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8);
            p[i] = c;
            k0 = static_cast<uint32_t>(m_table[(k0 ^ c) & 0xff]) ^ (k0 >> 8);
            k1 = (k1 + (k0 & 0xff)) * 134775813u + 1;
            k2 = static_cast<uint32_t>(m_table[(k2 ^ (k1 >> 24)) & 0xff]) ^ (k2 >> 8);
        }
        m_k0 = k0;
        m_k1 = k1;
        m_k2 = k2;
    }

private:
    void maj(uint8_t c) {
        m_k0 = static_cast<uint32_t>(m_table[(m_k0 ^ c) & 0xff]) ^ (m_k0 >> 8);
        m_k1 = (m_k1 + (m_k0 & 0xff)) * 134775813u + 1;
        m_k2 = static_cast<uint32_t>(m_table[(m_k2 ^ (m_k1 >> 24)) & 0xff]) ^ (m_k2 >> 8);
    }
    const z_crc_t* m_table;
    uint32_t m_k0 = 0x12345678u, m_k1 = 0x23456789u, m_k2 = 0x34567890u;
};

// The last byte of the 12-byte encryption header is the high byte of the CRC, or of the DOS
// time when the sizes follow the data (general flag bit 3, which libzip does not expose).
bool octetDeControle(uint8_t octet, const Entree& e) {
    if (octet == static_cast<uint8_t>(e.crc >> 24)) return true;
    tm t{};
    localtime_r(&e.date, &t);
    const unsigned dosTime = (unsigned(t.tm_hour) << 11) | (unsigned(t.tm_min) << 5) | (unsigned(t.tm_sec) / 2);
    return octet == static_cast<uint8_t>(dosTime >> 8);
}

int16_t codeLibzip(int ze) {
    switch (ze) {
    case ZIP_ER_OK: return kOk;
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_NOPASSWD: return kMotDePasse;
    case ZIP_ER_CRC:
    case ZIP_ER_INCONS:
    case ZIP_ER_NOZIP:
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_EOF: return kCorrompu;
    default: return kAutre;
    }
}

// A stored name is safe when it stays under the destination: no absolute path, no "..".
bool nomSur(const char* nom, fs::path& relatif) {
    relatif = fs::path(nom).lexically_normal();
    if (relatif.empty() || relatif.is_absolute() || relatif.has_root_name()) return false;
    for (const auto& part : relatif)
        if (part == "..") return false;
    return true;
}

zip_t* ouvrir(const std::string& archive, const QByteArray& motDePasse, int16_t& code) {
    int ze = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &ze);
    if (!za) {
        code = ze == ZIP_ER_OPEN || ze == ZIP_ER_READ ? kAccesFichier : kCorrompu;
        return nullptr;
    }
    if (!motDePasse.isEmpty()) zip_set_default_password(za, motDePasse.constData());
    return za;
}

bool ecrireTout(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int16_t fermer(int fd, int16_t code, const Entree& e, bool fsync) {
    const timespec dates[2] = {{e.date, 0}, {e.date, 0}};
    if (code == kOk && ::futimens(fd, dates) != 0) code = kAccesFichier;
    if (code == kOk && fsync && ::fsync(fd) != 0) code = kAccesFichier;
    if (::close(fd) != 0 && code == kOk) code = kAccesFichier;
    return code;
}

// ZipCrypto entries, stored or deflated: the raw bytes through libzip, decrypted here,
// inflated by zlib, checked against the stored CRC and size.
int16_t extraireZipCrypto(zip_t* za, const Entree& e, const QByteArray& motDePasse,
                          std::vector<char>& brut, std::vector<char>& sortie, bool fsync) {
    zip_file_t* zf = zip_fopen_index(za, e.index, ZIP_FL_ENCRYPTED);
    if (!zf) return codeLibzip(zip_error_code_zip(zip_get_error(za)));
    ZipCrypto crypto(motDePasse);
    uint8_t entete[12];
    if (e.tailleCompressee < sizeof entete || zip_fread(zf, entete, sizeof entete) != static_cast<zip_int64_t>(sizeof entete)) {
        zip_fclose(zf);
        return kCorrompu;
    }
    crypto.dechiffrer(entete, sizeof entete);
    if (!octetDeControle(entete[11], e)) {
        zip_fclose(zf);
        return kMotDePasse;
    }
    const int fd = ::open(e.chemin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        zip_fclose(zf);
        return kAccesFichier;
    }
    const bool deflate = e.methode == ZIP_CM_DEFLATE;
    z_stream z{};
    if (deflate && inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        zip_fclose(zf);
        return fermer(fd, kAutre, e, fsync);
    }
    int16_t code = kOk;
    uLong crc = crc32(0, nullptr, 0);
    zip_uint64_t ecrit = 0;
    bool fin = !deflate;
    // Read exactly the stored bytes: for a stored entry libzip checks the CRC of the raw
    // (encrypted) bytes at end of file, which can only fail; ours is checked below.
    zip_uint64_t reste = e.tailleCompressee - sizeof entete;
    while (reste > 0) {
        const zip_int64_t n = zip_fread(zf, brut.data(), std::min<zip_uint64_t>(reste, brut.size()));
        if (n <= 0) {
            code = kCorrompu;
            break;
        }
        reste -= static_cast<zip_uint64_t>(n);
        auto* p = reinterpret_cast<uint8_t*>(brut.data());
        crypto.dechiffrer(p, static_cast<size_t>(n));
        if (!deflate) {
            crc = crc32(crc, p, static_cast<uInt>(n));
            ecrit += static_cast<zip_uint64_t>(n);
            if (!ecrireTout(fd, brut.data(), static_cast<size_t>(n))) code = kAccesFichier;
            if (code != kOk) break;
            continue;
        }
        z.next_in = p;
        z.avail_in = static_cast<uInt>(n);
        while (z.avail_in > 0 && code == kOk && !fin) {
            z.next_out = reinterpret_cast<Bytef*>(sortie.data());
            z.avail_out = static_cast<uInt>(sortie.size());
            const int r = inflate(&z, Z_NO_FLUSH);
            if (r != Z_OK && r != Z_STREAM_END) code = kCorrompu;
            const size_t produit = sortie.size() - z.avail_out;
            crc = crc32(crc, reinterpret_cast<const Bytef*>(sortie.data()), static_cast<uInt>(produit));
            ecrit += produit;
            if (code == kOk && !ecrireTout(fd, sortie.data(), produit)) code = kAccesFichier;
            if (r == Z_STREAM_END) fin = true;
        }
        if (code != kOk) break;
    }
    if (deflate) inflateEnd(&z);
    zip_fclose(zf);
    if (code == kOk && (!fin || ecrit != e.taille || crc != e.crc)) code = kCorrompu;
    return fermer(fd, code, e, fsync);
}

int16_t extraireEntree(zip_t* za, const Entree& e, std::vector<char>& tampon, bool fsync) {
    zip_file_t* zf = zip_fopen_index(za, e.index, 0);
    if (!zf) return codeLibzip(zip_error_code_zip(zip_get_error(za)));
    const int fd = ::open(e.chemin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        zip_fclose(zf);
        return kAccesFichier;
    }
    int16_t code = kOk;
    for (;;) {
        const zip_int64_t n = zip_fread(zf, tampon.data(), tampon.size());
        if (n < 0) {
            code = codeLibzip(zip_error_code_zip(zip_file_get_error(zf)));
            if (code == kOk) code = kCorrompu;
            break;
        }
        if (n == 0) break;
        for (zip_int64_t fait = 0; fait < n;) {
            const ssize_t w = ::write(fd, tampon.data() + fait, static_cast<size_t>(n - fait));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                code = kAccesFichier;
                break;
            }
            fait += w;
        }
        if (code != kOk) break;
    }
    // zip_fclose reports the CRC check of the last block.
    const int ze = zip_fclose(zf);
    if (code == kOk && ze != 0) code = codeLibzip(ze);
    return fermer(fd, code, e, fsync);
}

// The cores this process may run on (its affinity, not the machine's count).
unsigned coeurs() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

int16_t extraire(const QString& archive, const QString& dossier, const QByteArray& motDePasse,
                 const Options& options) {
    const std::string chemin = archive.toStdString();
    const fs::path destination = fs::path(dossier.toStdString());
    int16_t code = kOk;
    zip_t* za = ouvrir(chemin, motDePasse, code);
    if (!za) return code;

    std::vector<Entree> fichiers;
    std::vector<fs::path> dossiers;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n && code == kOk; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
            code = kCorrompu;
            break;
        }
        fs::path relatif;
        if (!nomSur(st.name, relatif)) {
            code = kCorrompu;
            break;
        }
        const std::string nom = st.name;
        if (!nom.empty() && nom.back() == '/') {
            dossiers.push_back(destination / relatif);
            continue;
        }
        dossiers.push_back((destination / relatif).parent_path());
        fichiers.push_back({static_cast<zip_uint64_t>(i), destination / relatif, st.comp_size,
                            st.size, st.mtime, st.crc, st.comp_method, st.encryption_method});
    }
    if (code != kOk) {
        zip_discard(za);
        return code;
    }
    std::sort(dossiers.begin(), dossiers.end());
    dossiers.erase(std::unique(dossiers.begin(), dossiers.end()), dossiers.end());
    for (const auto& d : dossiers) {
        std::error_code ec;
        fs::create_directories(d, ec);
        if (ec) {
            zip_discard(za);
            return kAccesFichier;
        }
    }
    // The largest first, so that no long entry is left to start last.
    std::sort(fichiers.begin(), fichiers.end(),
              [](const Entree& a, const Entree& b) { return a.tailleCompressee > b.tailleCompressee; });

    // One worker per core, but no more than one per 2 MiB of data: below that, opening a
    // handle and starting a thread cost more than they save.
    zip_uint64_t total = 0;
    for (const auto& e : fichiers) total += e.tailleCompressee;
    unsigned threads = options.threads ? options.threads : coeurs();
    if (!options.threads) threads = std::min<unsigned>(threads, static_cast<unsigned>(total >> 21) + 1);
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(fichiers.size())));

    std::atomic<size_t> suivant{0};
    std::atomic<bool> arret{false};
    std::mutex verrou;
    int16_t premierCode = kOk;
    auto travailleur = [&](zip_t* handle) {
        std::vector<char> tampon(256 * 1024), sortie(256 * 1024);
        int16_t c = kOk;
        for (size_t i; !arret.load(std::memory_order_relaxed) && (i = suivant++) < fichiers.size();) {
            const Entree& e = fichiers[i];
            const bool zipCrypto = e.chiffrement == ZIP_EM_TRAD_PKWARE && !motDePasse.isEmpty() &&
                                   (e.methode == ZIP_CM_DEFLATE || e.methode == ZIP_CM_STORE);
            const bool fsync = options.durabilite == Options::Durabilite::FsyncParFichier ||
                               (options.durabilite == Options::Durabilite::GrosFichiersPuisSyncfs &&
                                e.taille >= (1u << 20));
            c = zipCrypto && options.rapide ? extraireZipCrypto(handle, e, motDePasse, tampon, sortie, fsync)
                                            : extraireEntree(handle, e, tampon, fsync);
            if (c != kOk) {
                arret = true;
                std::lock_guard lock(verrou);
                if (premierCode == kOk) premierCode = c;
                break;
            }
        }
    };

    // Each worker opens its own handle: reading the central directory costs as much per handle
    // as a few small entries, so it is done in parallel too.
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back([&] {
            int16_t c = kOk;
            if (zip_t* h = ouvrir(chemin, motDePasse, c)) {
                travailleur(h);
                zip_discard(h);
            }  // a worker that cannot open leaves its share to the others
        });
    travailleur(za);
    for (auto& th : pool) th.join();
    zip_discard(za);
    if (premierCode == kOk && (options.durabilite == Options::Durabilite::SyncfsALaFin ||
                               options.durabilite == Options::Durabilite::GrosFichiersPuisSyncfs)) {
        const int fd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0) premierCode = kAccesFichier;
        if (fd >= 0) ::close(fd);
    }
    return premierCode;
}

} // namespace extraction
