#pragma once

#include "journal.h"
#include "vue_maj.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

struct ValeursRun;

namespace platform {
class Transfer;
}

// The main window, the view of the version check and the installation: it shows their notices
// through the notice box, and the states of the transfer they use. Its controls carry their
// form names as object names ("Command1", "List1", "ProgressBar1", "chk0", "lblChk1", "Image2",
// "Timer1", ...) so that tests can find them. The values of the run it loads and shows are the
// ones given, which outlive it.
class fVerifMaj : public QWidget, public VueMaj {
    Q_OBJECT
public:
    explicit fVerifMaj(ValeursRun& run, QWidget* parent = nullptr);
    ~fVerifMaj() override;

    // The load sequence (startup checks included). False when the start was refused and the
    // program ended: nothing of the window is to be shown.
    bool Charger(const QString& ligneCommande);

    // The transfer whose connection states the ladder and the journal show, and which the
    // closing sequence abandons.
    void montrerEtats(platform::Transfer& inet);

    // What the check button and the timer start, and what the connection picture opens; set by
    // the application, which owns the check and the dialog.
    void setVerification(std::function<void()> verifier);
    void setParametrageConnexion(std::function<void()> ouvrir);
    // What the load runs once the start is accepted, before the window shows: the recovery of
    // an update an earlier run left unfinished, whose lines follow the journal's header.
    void setRecuperation(std::function<void()> recuperer);

    Journal& journal();
    int progression() const;

    // The view of the procedures.
    void ajouterLigne(const QString& ligne) override;
    void montrerDerniereLigne() override;
    void effacerJournal() override;
    void deselectionnerJournal() override;
    void ligneDeProgression(const QString& ligne) override;
    void avancer(Etape etape, qint64 faits, qint64 total) override;
    // The bar's value, 0 to 100, and its repainting at once.
    void setProgression(int valeur);
    void rafraichirProgression();
    bool caseCochee(int index) const override; // chk(0) automatic start, chk(1) automatic download
    QString legendeVerification() const override;
    void cacher() override;
    // The closing sequence: in normal mode hide and let events run; then end the program,
    // abandoning a transfer under way.
    void fermer() override;
    // Through TibBox.
    int16_t question(const QString& texte, const QString& titre, const QString& bouton0,
                     const QString& bouton1, const QString& bouton2) override;

    // True while a check runs; a second start is refused quietly.
    bool verificationEnCours() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Controles;
    std::unique_ptr<Controles> c;
    ValeursRun& m_run;
    QPointer<platform::Transfer> m_inet;
    std::function<void()> m_verifier;
    std::function<void()> m_ouvrirConnexion;
    std::function<void()> m_recuperer;
    bool m_verificationEnCours = false;
    bool m_fermeture = false;
    bool m_centre = false;

    void lancerVerification();
    void etatTransfert(int etat);
    void aide();
};
