/*
 * Turns error numbers into French messages, throws them as exceptions and catches them again
 * around a step. Both raising functions end in a RuntimeError, which takes its text from the
 * standard table unless the caller gave one. capture then turns what a step throws into a plain
 * number and description.
 */
#include "runtime_error.h"

#include <map>
#include <new>

namespace platform {

QString standardDescription(int number) {
    // Built once, on the first call, and not changed after; a number absent from it gets the
    // generic application-defined text.
    static const std::map<int, QString> table = {
        {err::InvalidCall, QStringLiteral("Argument ou appel de procédure incorrect")},
        {err::Overflow, QStringLiteral("Dépassement de capacité")},
        {err::OutOfMemory, QStringLiteral("Mémoire insuffisante")},
        {err::TypeMismatch, QStringLiteral("Type incompatible")},
        {err::BadFileName, QStringLiteral("Nom ou numéro de fichier incorrect")},
        {err::FileNotFound, QStringLiteral("Fichier introuvable")},
        {err::FileAlreadyOpen, QStringLiteral("Fichier déjà ouvert")},
        {err::DiskFull, QStringLiteral("Disque plein")},
        {err::PermissionDenied, QStringLiteral("Permission refusée")},
        {err::PathFileAccess, QStringLiteral("Erreur d'accès au chemin ou au fichier")},
        {err::PathNotFound, QStringLiteral("Chemin d'accès introuvable")},
        {err::TransferCancelled, QStringLiteral("L'opération a été annulée")},
        {err::TransferTimeout, QStringLiteral("Le délai d'attente de la requête a expiré")},
        {err::TransferConnect, QStringLiteral("Impossible de se connecter au serveur")},
        {err::TransferResolve, QStringLiteral("Nom d'hôte introuvable")},
        {err::TransferHttp, QStringLiteral("Le serveur a répondu par une erreur")},
        {err::TransferFailed, QStringLiteral("Le transfert a échoué")},
        {err::TransferTooLarge, QStringLiteral("La réponse du serveur est trop grande")},
        {err::TransferBadAddress, QStringLiteral("Adresse internet incorrecte")},
        {err::TransferCertificate, QStringLiteral("Le certificat du serveur n'est pas valide")},
    };
    auto it = table.find(number);
    return it != table.end() ? it->second
                             : QStringLiteral("Erreur définie par l'application ou par l'objet");
}

// m_what is built from m_description, so the members must stay declared in this order. Keeping the
// text in the object makes the pointer what() returns valid as long as the exception lives; number
// 53 alone gives "53 Fichier introuvable".
RuntimeError::RuntimeError(int number, const QString& description)
    : m_number(number),
      m_description(description.isEmpty() ? standardDescription(number) : description),
      m_what(QStringLiteral("%1 %2").arg(number).arg(m_description).toStdString()) {}

void raise(int number, const QString& description) {
    throw RuntimeError(number, description);
}

QString amountText(uint64_t bytes, bool down) {
    constexpr uint64_t Ko = 1024, Mo = Ko * Ko, Go = Ko * Mo;
    const auto divided = [&](uint64_t unit) {
        return down ? bytes / unit : (bytes + unit - 1) / unit;
    };
    if (bytes < 1000 * Ko)
        return QString::number(divided(Ko)) + QStringLiteral(" Ko");
    const uint64_t unit = bytes < 1000 * Mo ? Mo : Go;
    const uint64_t rest = (bytes % unit) * 10;
    // Whole units and remainder are scaled apart, so that a large amount does not overflow when
    // multiplied by ten. For 1,024,000 bytes the remainder gives 9 tenths with something left
    // over: "1,0 Mo" rounded up, "0,9 Mo" rounded down.
    const uint64_t tenths = bytes / unit * 10 + rest / unit + (!down && rest % unit != 0 ? 1 : 0);
    return QStringLiteral("%1,%2 %3")
        .arg(tenths / 10)
        .arg(tenths % 10)
        .arg(unit == Mo ? QStringLiteral("Mo") : QStringLiteral("Go"));
}

// The need rounds up and the free space down, so the message never shows a shortage smaller than
// the real one through rounding.
void raiseNoRoom(uint64_t needed, uint64_t free) {
    raise(err::DiskFull,
          QStringLiteral("%1 : %2 nécessaires, %3 libres")
              .arg(standardDescription(err::DiskFull), amountText(needed), amountText(free, true)));
}

// The general handler must stay last, since the two types before it also derive from
// std::exception. An empty step throws std::bad_function_call and so comes back as error 5.
std::optional<CaughtError> capture(const std::function<void()>& step) {
    try {
        step();
        return std::nullopt;
    } catch (const RuntimeError& e) {
        return CaughtError{e.number(), e.description()};
    } catch (const std::bad_alloc&) {
        return CaughtError{err::OutOfMemory, standardDescription(err::OutOfMemory)};
    } catch (const std::exception&) {
        return CaughtError{err::InvalidCall, standardDescription(err::InvalidCall)};
    }
}

} // namespace platform
