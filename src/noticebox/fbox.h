#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>

class QCheckBox;
class QLabel;
class QPushButton;
class QTextEdit;
class QWindow;

// State shared by TibBox and its window, one instance for the run.
namespace tibBoxBas {
// Index of the button that ended the box; 0 before anything ends it.
extern int16_t BoutonChoisi;
// State of the check box "Ne plus afficher ce message", 0 clear or 1 ticked.
extern int16_t CaseCochee;
} // namespace tibBoxBas

// The notice box window. Its controls carry the form's names as object names ("txt", "cmd0",
// "cmd1", "cmd2", "chk", "lbl", "Img0"); geometry is set in twips and converted to pixels.
// A fixed tool window above all others, without close box; the system close command (Alt+F4)
// still closes it, which destroys it: the next notice creates a new one.
class fBox : public QDialog {
    Q_OBJECT
public:
    fBox();
    ~fBox() override;

    QTextEdit* txt() const { return m_txt; }
    QPushButton* cmd(int index) const { return m_cmd.at(index); }
    QCheckBox* chk() const { return m_chk; }
    QLabel* lbl() const { return m_lbl; }
    QLabel* Img0() const { return m_img0; }

    // Shows the picture of an icon slot (1 to 13) in Img(0).
    void setIcone(int slot);
    int icone() const { return m_icone; }

    // The message as the caller gave it (CR LF line breaks), and its display lines as the text
    // box wraps them at its fixed width (an empty text has one line).
    void setTexte(const QString& texte);
    QString texte() const { return m_texte; }
    int lignesAffichees() const;
    // The height of one display line of the text box, in twips, with the font it really got.
    int twipsParLigne() const;
    // A one-line message is centred, a longer one aligned left.
    void setCentre(bool centre);

    // Sets the outer height (frame included) in twips; the width never changes.
    void setHauteurExterieure(int hauteurTwips);
    void centrer();

    // Shows the box and returns at once.
    void afficherSansAttente();
    // What ended a box that was waited for: the button and the check box at that moment.
    struct Fin {
        int16_t bouton = 0;
        int16_t caseCochee = 0;
    };
    // Shows the box modally and returns once it is hidden or destroyed, with what ended it
    // (taken when it ended: a later call may have set the box up again since).
    Fin afficherEtAttendre();
    // Lets events run until the box is neither waited for nor on screen for a waiting call.
    static void attendreLaBoite();

    // True while a call waits for this box to end.
    bool enAttente() const { return m_enAttente; }
    // Number of the TibBox call that last set the box up (counts from 1 for the run).
    int appel() const { return m_appel; }
    void nouvelAppel();

signals:
    // The box was hidden or closed: whoever waits for it may go on.
    void terminee();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void reject() override;

private:
    QTextEdit* m_txt;
    std::array<QPushButton*, 3> m_cmd;
    QCheckBox* m_chk;
    QLabel* m_lbl;
    QLabel* m_img0;
    QString m_texte;
    int m_icone = 0;
    int m_hauteurExterieure = 0;
    QSize m_cadre;                // the frame the last sizing and centring went by
    mutable QSize m_dernierCadre; // the frame last seen on screen
    bool m_enAttente = false;
    int m_appel = 0;
    QPointer<QWindow> m_fenetreActivePrecedente;

    bool touche(QKeyEvent* event);
    void activation();
    void fenetreActiveChangee(QWindow* fenetre);
    void fermetureSysteme();
    QSize cadre() const;
    void suivreCadre();
};

// The notice box of the run, created on first use (or afresh after the close command).
fBox& boiteAvis();
// The notice box window while it exists: nullptr before its first use and once destroyed.
fBox* fenetreAvis();
