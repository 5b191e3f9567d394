#pragma once

#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// Numbers of the run-time errors the program raises. Transfer failures use the numbers of the
// internet transfer control's own errors, so that a notice names them as users know them.
namespace err {
constexpr int InvalidCall = 5;
constexpr int Overflow = 6;
constexpr int OutOfMemory = 7;
constexpr int TypeMismatch = 13;
constexpr int BadFileName = 52;
constexpr int FileNotFound = 53;
constexpr int FileAlreadyOpen = 55;
constexpr int DiskFull = 61;
constexpr int PermissionDenied = 70;
constexpr int PathFileAccess = 75;
constexpr int PathNotFound = 76;
constexpr int TransferCancelled = 35750;   // "L'opération a été annulée"
constexpr int TransferTimeout = 35761;     // "Le délai d'attente de la requête a expiré"
constexpr int TransferConnect = 35764;     // "Impossible de se connecter au serveur"
constexpr int TransferResolve = 35765;     // "Nom d'hôte introuvable"
constexpr int TransferHttp = 35766;        // "Le serveur a répondu par une erreur"
constexpr int TransferFailed = 35767;      // "Le transfert a échoué"
constexpr int TransferTooLarge = 35768;    // "La réponse du serveur est trop grande"
constexpr int TransferBadAddress = 35769;  // "Adresse internet incorrecte"
constexpr int TransferCertificate = 35770; // "Le certificat du serveur n'est pas valide"
} // namespace err

// The one exception type for "raise error N". The procedures with an error trap catch it and
// show its number and description.
class RuntimeError : public std::exception {
public:
    explicit RuntimeError(int number, const QString& description = {});
    int number() const { return m_number; }
    QString description() const { return m_description; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    int m_number;
    QString m_description;
    std::string m_what;
};

// The French description of a standard error number ("Fichier introuvable" for 53).
QString standardDescription(int number);

[[noreturn]] void raise(int number, const QString& description = {});

// Error 61 for what does not fit on a volume, saying how much is needed and how much is free:
// "Disque plein : 4,6 Go nécessaires, 1,2 Go libres".
[[noreturn]] void raiseNoRoom(uint64_t needed, uint64_t free);
// An amount of bytes as the messages write it: whole Ko, else Mo or Go with one decimal
// ("980 Ko", "4,6 Go"); rounded up, or down when `down` (what is free is never overstated).
QString amountText(uint64_t bytes, bool down = false);

// A run-time error caught by an error trap.
struct CaughtError {
    int number = 0;
    QString description;
};

// Runs one step of a procedure with an error trap. Returns the error it raised, if any: a
// RuntimeError as it is, a failed allocation as error 7, anything else as error 5.
std::optional<CaughtError> capture(const std::function<void()>& step);

} // namespace platform
