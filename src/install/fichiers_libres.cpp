/*
 * Holds the installation back until Korvane has ended and the file to replace is free.
 * AttendreFichiersLibres looks at both in a loop, hands what it saw and the time spent to
 * ProchaineAttente, and acts on the outcome: go on, pause while window events run, or ask the
 * user. The other functions supply the bound and the texts shown.
 */
#include "fichiers_libres.h"

#include "files.h"
#include "korvane.h"
#include "runlog.h"
#include "system.h"
#include "vue_maj.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace {

constexpr int64_t kLimiteMs = 30000;
constexpr int kIntervalleMs = 100;

// Lets the window's events run for a moment.
void patienter(int ms) {
    // Without a Qt application there are no window events to serve, so the thread simply sleeps.
    if (!QCoreApplication::instance()) {
        QThread::msleep(ms);
        return;
    }
    QEventLoop boucle;
    QTimer::singleShot(ms, &boucle, &QEventLoop::quit);
    boucle.exec();
}

} // namespace

Attente ProchaineAttente(bool korvaneEnVie, bool fichierTenu, int64_t attenduMs, int64_t limiteMs) {
    if (!korvaneEnVie && !fichierTenu)
        return Attente::Libre;
    // Reaching the bound is enough to ask: at 29999 of 30000 ms it still waits, at 30000 it asks.
    // A bound of 0 asks at the first look.
    return attenduMs < limiteMs ? Attente::Patienter : Attente::Demander;
}

int64_t LimiteAttenteMs() {
    bool ok = false;
    const int secondes = qEnvironmentVariableIntValue("MAJKRV_ATTENTE", &ok);
    // "5" gives 5000 ms and "0" asks at once; an unset, unreadable or negative value falls back to
    // 30 s.
    return ok && secondes >= 0 ? int64_t(secondes) * 1000 : kLimiteMs;
}

QString TexteFichierTenu(const QString& fichier) {
    return QStringLiteral("Le fichier ") + fichier +
           QStringLiteral(" est en cours d'utilisation.") + kCRLF + kCRLF +
           QStringLiteral("Fermez Korvane, ou le programme qui utilise ce fichier, puis cliquez "
                          "sur « Réessayer ».") +
           kCRLF + QStringLiteral("« Annuler » laisse Korvane tel qu'il est.");
}

bool AttendreFichiersLibres(VueMaj& vue, const GardeKorvane* garde, const QString& tenuHote,
                            const QString& tenuAffiche) {
    int64_t limite = LimiteAttenteMs();
    QElapsedTimer depuis;
    depuis.start();
    bool ligneFermeture = false, ligneTenu = false;
    for (;;) {
        if (platform::programEnded())
            return false;
        const bool enVie = garde && garde->enVie();
        const bool tenu = !tenuHote.isEmpty() && platform::files::inUse(tenuHote);
        switch (ProchaineAttente(enVie, tenu, depuis.elapsed(), limite)) {
        case Attente::Libre:
            // Logged only when the wait showed a line. The time runs from the last "Réessayer", if
            // there was one, not from the first look.
            if (ligneFermeture || ligneTenu)
                platform::runlog::write(
                    QStringLiteral("attente"),
                    {{"fin", QStringLiteral("libre")}, {"ms", qint64(depuis.elapsed())}});
            return true;
        case Attente::Patienter:
            // The exchange shows each line once per call, however many rounds follow. While
            // Korvane runs only its own line appears, even if the file is held too.
            if (enVie && !std::exchange(ligneFermeture, true))
                vue.ajouterLigne(kLigneFermetureKorvane);
            else if (!enVie && !std::exchange(ligneTenu, true))
                vue.ajouterLigne(kLigneFichierTenu);
            patienter(kIntervalleMs);
            break;
        case Attente::Demander: {
            const QString fichier = enVie ? garde->cheminKRV() : tenuAffiche;
            const int16_t reponse =
                vue.question(TexteFichierTenu(fichier), kTitreFichierTenu,
                             QStringLiteral("Réessayer"), QStringLiteral("Annuler"));
            if (platform::programEnded())
                return false;
            if (reponse != 0) {
                platform::runlog::write(QStringLiteral("attente"),
                                        {{"fin", QStringLiteral("annulée")}, {"fichier", fichier}});
                return false;
            }
            // Clock and bound change together: by default the first question comes after 30 s, and
            // a later one 5 s after the previous answer.
            depuis.restart();
            limite = kAttenteApresReessai;
            break;
        }
        }
    }
}

QString CheminAffiche(const QString& destination, const QString& destinationHote,
                      const QString& hote) {
    QString base = QDir::cleanPath(QDir::fromNativeSeparators(destinationHote));
    // The closing slash keeps neighbours out: with base /media/cle/, /media/cle2/a.txt is not
    // under it, while /media/cle/ORBA/a.txt becomes E:\ORBA\a.txt for destination E:\.
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const QString chemin = QDir::cleanPath(QDir::fromNativeSeparators(hote));
    if (!chemin.startsWith(base))
        return QDir::toNativeSeparators(hote);
    QString relatif = chemin.mid(base.size());
    QString racine = destination;
    if (!racine.endsWith(QLatin1Char('\\')))
        racine += QLatin1Char('\\');
    return racine + relatif.replace(QLatin1Char('/'), QLatin1Char('\\'));
}
