/*
 * Runs a step of the check under platform::capture and turns a raised error into a notice and a
 * false result, so that the caller keeps control.
 */
#include "piege.h"

#include "runtime_error.h"
#include "system.h"
#include "vue_maj.h"

void SignalerErreurVerification(VueMaj& vue, int numero, const QString& description) {
    // A transfer abandoned because the program is ending is no error to report.
    if (platform::programEnded())
        return;
    vue.avis(description + kCRLF + QStringLiteral("(Erreur ") + QString::number(numero) +
                 QStringLiteral(" dans la procédure 'VérifierMAJ')"),
             QStringLiteral("Attention ! Erreur innatendue"));
}

bool EtapeVerification(VueMaj& vue, const std::function<void()>& etape) {
    const auto erreur = platform::capture(etape);
    if (erreur)
        SignalerErreurVerification(vue, erreur->number, erreur->description);
    // Also false when the notice was withheld because the program is ending; a caller that needs
    // the difference asks programEnded.
    return !erreur;
}
