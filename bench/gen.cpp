// Writes the benchmark's archive contents: the same bytes on every machine and every run, from a
// fixed start value of a small PRNG (splitmix64), so that archives made from them compare.
//
//   bench_gen large DIR    20 files, 210 MiB: half random bytes, half text
//   bench_gen small DIR    5,000 small files in 111 folders
//   bench_gen single DIR   one file of 400 MiB of random bytes
//   bench_gen tiny DIR     20,000 files of 1 to 4 KiB in 500 folders
//   bench_gen mixed DIR    300 files of 1 KiB to 40 MiB, random bytes or text
//   bench_gen many DIR     100,000 files of 1 to 4 KiB in 2,500 folders (40 a folder)
//   bench_gen many N DIR   N such files (the memory's growth with the count of files)
//   bench_gen huge DIR     one file of 4.5 GiB of zeros, beyond the 32-bit sizes of ZIP
//                          (written sparse: it takes no disk until it is archived)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Prng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return next() % n; }
};

constexpr uint64_t kFixedStart = 20060101;

void randomBytes(Prng& rng, std::string& out, size_t size) {
    out.resize(size);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const uint64_t v = rng.next();
        std::memcpy(out.data() + i, &v, 8);
    }
    for (const uint64_t v = rng.next(); i < size; ++i)
        out[i] = static_cast<char>(v >> (8 * (i % 8)));
}

// Log-like French lines: the kind of text an update carries (help pages, journals, data), with
// the repetition real text has, so that it deflates to roughly a sixth.
void text(Prng& rng, std::string& out, size_t size) {
    static constexpr std::string_view kModules[] = {
        "fiche",   "planning",   "facture",    "stagiaire",  "formation",
        "session", "convention", "emargement", "evaluation", "export"};
    static constexpr std::string_view kStates[] = {"validé", "en attente", "refusé", "archivé",
                                                   "à compléter"};
    static constexpr std::string_view kUsers[] = {"martin", "bernard", "dubois", "thomas",
                                                  "robert", "richard", "petit",  "durand",
                                                  "leroy",  "moreau",  "simon",  "laurent"};
    static constexpr std::string_view kWords[] = {
        "le",      "dossier", "de",         "la",       "formation",  "est",          "mis",
        "à",       "jour",    "pour",       "les",      "stagiaires", "du",           "centre",
        "et",      "sa",      "convention", "signée",   "par",        "l'entreprise", "avec",
        "une",     "date",    "de",         "fin",      "prévue",     "au",           "mois",
        "suivant", "selon",   "le",         "planning", "établi"};
    out.clear();
    out.reserve(size + 256);
    char line[256];
    while (out.size() < size) {
        const int n = std::snprintf(
            line, sizeof line,
            "2006-%02d-%02d %02d:%02d:%02d Korvane INFO module=%s id=%05u état=%s utilisateur=%s :",
            int(1 + rng.below(12)), int(1 + rng.below(28)), int(rng.below(24)), int(rng.below(60)),
            int(rng.below(60)), kModules[rng.below(10)].data(), unsigned(rng.below(2000)),
            kStates[rng.below(5)].data(), kUsers[rng.below(12)].data());
        out.append(line, static_cast<size_t>(n));
        const auto words = 4 + rng.below(8);
        const auto start = rng.below(std::size(kWords) - 12);
        for (uint64_t w = 0; w < words; ++w) {
            out += ' ';
            out += kWords[start + w];
        }
        out += "\r\n";
    }
    out.resize(size);
}

bool write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// Sizes between 7 and 14 MiB adding up to exactly `total`.
std::vector<size_t> sizes(Prng& rng, int count, size_t total) {
    std::vector<size_t> result;
    size_t sum = 0;
    for (int i = 0; i < count; ++i) {
        result.push_back((7u << 20) + rng.below(7u << 20));
        sum += result.back();
    }
    size_t given = 0;
    for (int i = 0; i < count; ++i) {
        result[i] = i + 1 < count
                        ? static_cast<size_t>(double(result[i]) * double(total) / double(sum))
                        : total - given;
        given += result[i];
    }
    return result;
}

int large(const fs::path& dir) {
    Prng rng{kFixedStart};
    std::string bytes;
    const size_t half = 105u << 20;
    const auto binary = sizes(rng, 10, half);
    const auto texts = sizes(rng, 10, half);
    for (int i = 0; i < 10; ++i) {
        randomBytes(rng, bytes, binary[i]);
        const auto name =
            i == 0 ? std::string("ORBA/orba.exe") : "ORBA/bin/module" + std::to_string(i) + ".dll";
        if (!write(dir / name, bytes))
            return 1;
        text(rng, bytes, texts[i]);
        if (!write(dir / ("ORBA/aide/journal" + std::to_string(i) + ".txt"), bytes))
            return 1;
    }
    return 0;
}

int small(const fs::path& dir) {
    Prng rng{kFixedStart + 1};
    std::string bytes;
    for (int i = 0; i < 5000; ++i) {
        const int folder = i % 111;
        char name[64];
        std::snprintf(name, sizeof name, "ORBA/modeles/dossier%03d/fichier%04d.%s", folder, i,
                      i % 10 < 4 ? "bin" : "txt");
        if (i % 10 < 4)
            randomBytes(rng, bytes, 512 + rng.below(8000));
        else
            text(rng, bytes, 1024 + rng.below(12000));
        if (!write(dir / name, bytes))
            return 1;
    }
    return 0;
}

int single(const fs::path& dir) {
    Prng rng{kFixedStart + 2};
    const fs::path file = dir / "ORBA/orba.exe";
    fs::create_directories(file.parent_path());
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    std::string bytes;
    for (int chunk = 0; chunk < 25; ++chunk) {
        randomBytes(rng, bytes, 16u << 20);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return f ? 0 : 1;
}

// Small files, 40 to a folder: 40 % random bytes, 60 % text.
int smallFiles(const fs::path& dir, int count, uint64_t start) {
    Prng rng{start};
    std::string bytes;
    const int folders = std::max(1, count / 40);
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "ORBA/donnees/dossier%03d/fiche%05d.%s", i % folders, i,
                      i % 10 < 4 ? "bin" : "txt");
        if (i % 10 < 4)
            randomBytes(rng, bytes, 1024 + rng.below(3073));
        else
            text(rng, bytes, 1024 + rng.below(3073));
        if (!write(dir / name, bytes))
            return 1;
    }
    return 0;
}

int tiny(const fs::path& dir) {
    return smallFiles(dir, 20000, kFixedStart + 3);
}

int many(const fs::path& dir) {
    return smallFiles(dir, 100000, kFixedStart + 5);
}

int huge(const fs::path& dir) {
    const fs::path file = dir / "ORBA/orba.exe";
    fs::create_directories(file.parent_path());
    { std::ofstream create(file, std::ios::binary | std::ios::trunc); }
    std::error_code error;
    fs::resize_file(file, (uint64_t(9) << 30) / 2, error);
    return error ? 1 : 0;
}

// Sizes spread from 1 KiB to 40 MiB, most of them small (1 KiB x 40960^(u^3)), the two bounds
// included: 475 MB in all, three quarters of the files under 64 KiB and 37 over 1 MiB.
int mixed(const fs::path& dir) {
    Prng rng{kFixedStart + 4};
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        size_t size = 0;
        if (i == 0)
            size = 40u << 20;
        else if (i == 1)
            size = 1024;
        else {
            const double u = double(rng.below(1u << 30)) / double(1u << 30);
            size = static_cast<size_t>(1024.0 * std::exp(std::log(40960.0) * u * u * u));
        }
        const bool random = rng.below(2) == 0;
        char name[64];
        std::snprintf(name, sizeof name, "ORBA/melange/dossier%02d/element%03d.%s", i % 20, i,
                      random ? "bin" : "txt");
        if (random)
            randomBytes(rng, bytes, size);
        else
            text(rng, bytes, size);
        if (!write(dir / name, bytes))
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    static constexpr struct {
        const char* name;
        int (*make)(const fs::path&);
    } kShapes[] = {{"large", large}, {"small", small}, {"single", single}, {"tiny", tiny},
                   {"mixed", mixed}, {"many", many},   {"huge", huge}};
    if (argc == 4 && std::strcmp(argv[1], "many") == 0) {
        const int count = std::atoi(argv[2]);
        if (count <= 0)
            return 2;
        return smallFiles(argv[3], count, kFixedStart + 5);
    }
    if (argc == 3) {
        for (const auto& shape : kShapes) {
            if (std::strcmp(argv[1], shape.name) != 0)
                continue;
            const int rc = shape.make(argv[2]);
            if (rc != 0)
                std::fprintf(stderr, "%s: cannot write under %s\n", argv[0], argv[2]);
            return rc;
        }
    }
    std::fprintf(stderr, "usage: %s large|small|single|tiny|mixed|many|huge DIR, or many N DIR\n",
                 argv[0]);
    return 2;
}
