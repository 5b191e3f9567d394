#include "korvane.h"

#include "aides.h"
#include "runlog.h"
#include "runtime_error.h"
#include "valeurs_run.h"
#include "vue_maj.h"

void FermerKorvane(const QString& titreFenetre) {
    FermerFenetre(titreFenetre);
    run().KorvaneFerme = true;
}

void RelancerKorvane(const QString& CheminKRV, platform::WindowStyle style) {
    run().KorvaneFerme = false;
    platform::startProgram(CheminKRV, style);
}

void SignalerKorvaneIntact(VueMaj& vue) {
    if (run().ModeCle)
        return;
    vue.ajouterLigne(QStringLiteral("Korvane n'a pas été modifié."));
    if (!run().KorvaneFerme)
        return;
    if (const auto erreur = platform::capture([] {
            RelancerKorvane(run().ParamLancement.CheminKRV, platform::WindowStyle::MinimizedFocus);
        }))
        platform::runlog::write(QStringLiteral("erreur"),
                                {{"numero", erreur->number}, {"description", erreur->description}});
}
