/*
 * Asks Korvane to close for an update and starts it again at most once. The failure notice, the
 * end-of-program hook and the destructor all go through relancer, and the shared flag m_armee lets
 * only the first of them act.
 */
#include "korvane.h"

#include "aides.h"
#include "paths.h"
#include "runlog.h"
#include "runtime_error.h"
#include "vue_maj.h"

GardeKorvane::GardeKorvane(const QString& titreFenetre, const QString& CheminKRV)
    : m_CheminKRV(CheminKRV),
      m_processus(platform::watchProgram(titreFenetre, platform::paths::toHost(CheminKRV))),
      m_fin([this] { relancer(); }) {
    FermerFenetre(titreFenetre);
}

bool GardeKorvane::enVie() const {
    for (const auto& processus : m_processus)
        if (processus->running())
            return true;
    return false;
}

GardeKorvane::~GardeKorvane() {
    relancer();
}

void GardeKorvane::signalerIntact(VueMaj& vue) {
    vue.ajouterLigne(QStringLiteral("Korvane n'a pas été modifié."));
    relancer();
}

void GardeKorvane::desarmer() {
    m_armee = false;
}

void GardeKorvane::relancer() {
    // Cleared before the check below, so it stays cleared when Korvane is found still open: no
    // later call starts it, even if it closes afterwards.
    if (!std::exchange(m_armee, false))
        return;
    // The user kept it open (it asked its own question, and the update was given up): a second
    // Korvane is not started beside it.
    if (enVie()) {
        platform::runlog::write(QStringLiteral("korvane"),
                                {{"relance", QStringLiteral("inutile, toujours ouvert")}});
        return;
    }
    // A failed start is logged rather than thrown, since this also runs from the destructor.
    if (const auto erreur = platform::capture(
            [this] { platform::startProgram(m_CheminKRV, platform::WindowStyle::MinimizedFocus); }))
        platform::runlog::write(QStringLiteral("erreur"),
                                {{"numero", erreur->number}, {"description", erreur->description}});
}
