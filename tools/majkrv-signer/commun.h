#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace platform::files {
class ReadFile;
}

// What the commands of majkrv-signer share: exit codes, messages, files, secrets.
namespace signataire {

constexpr int kOk = 0;
constexpr int kEchec = 1;
constexpr int kUsage = 2;

inline const char kNomPublique[] = "majkrv.pub";
inline const char kNomSecrete[] = "majkrv.key";
// Where Korvane is installed unless the maker says otherwise, as the launch settings give it.
inline const QString kKorvaneParDefaut = QStringLiteral("C:\\Program Files\\ORBA\\orba.exe");

// "majkrv-signer : " and the message, on the error stream.
void erreur(const QString& message);
// A line of the output stream.
void dire(const QString& ligne);

// A path as the system writes it (backslashes on Windows).
QString natif(const QString& chemin);

// "1 fichier", "2 fichiers": the count and the word, singular below 2 as French has it.
QString nombre(uint64_t n, const QString& singulier, const QString& pluriel);

// "clé secrète X introuvable" or "... illisible": whether the file is there at all.
QString fichierIllisible(const QString& quoi, const QString& chemin);

// Wipes secret bytes once they are no longer needed. Filled by move only, so that no shared
// copy survives the wipe.
struct Secret {
    QByteArray octets;
    Secret() = default;
    explicit Secret(QByteArray&& o) : octets(std::move(o)) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& autre) noexcept : octets(std::move(autre.octets)) {}
    Secret& operator=(Secret&& autre) noexcept;
    ~Secret();
};

std::optional<QByteArray> lireFichier(const QString& chemin);

// libsodium's 64-byte secret key from a file of keygen; nullopt after saying why.
std::optional<Secret> lireCleSecrete(const QString& chemin);

// The archive, opened once: its size and its hash are those of the same bytes. Null after
// saying why.
std::shared_ptr<const platform::files::ReadFile> ouvrirArchive(const QString& archive);

// The version text as the site publishes it: one line, without blanks around it, that ends
// with a date of the calendar, which the updater compares with the last one installed. The
// message says which of these fails.
bool versionAcceptable(const QString& version);

} // namespace signataire
