#include "piege.h"

#include "runtime_error.h"
#include "system.h"
#include "tibbox.h"

void SignalerErreurVerification(int numero, const QString& description) {
    // A transfer abandoned because the program is ending is no error to report.
    if (platform::programEnded())
        return;
    TibBox(description + kCRLF + QStringLiteral("(Erreur ") + QString::number(numero) +
               QStringLiteral(" dans la procédure 'VérifierMAJ')"),
           {}, QStringLiteral("Attention ! Erreur innatendue"));
}

bool EtapeVerification(const std::function<void()>& etape) {
    const auto erreur = platform::capture(etape);
    if (erreur)
        SignalerErreurVerification(erreur->number, erreur->description);
    return !erreur;
}
