#pragma once

#include <QDialog>
#include <array>
#include <cstdint>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The connection settings dialog "Paramètre de connexion internet" and section "Proxy" of
// vz.ini. Opened modally from the main window's connection picture.
// Controls carry their form names as object names ("opt0", "txt4", "chkWE", "Frame1_0",
// "cmd1", "Image1", ...) so that tests can find them.
class fProxy : public QDialog {
    Q_OBJECT
public:
    explicit fProxy(QWidget* parent = nullptr);
    ~fProxy() override;

    // Writes the nine keys of section "Proxy" from the controls.
    void EnregistrerProxy();
    // 0 disables every proxy control, any other value enables them; the options and the
    // buttons stay enabled.
    void ActiverProxy(int16_t actif);

    // The settings shown were touched since the dialog opened or since the last save.
    bool proxyModifie() const { return m_proxyModifie; }

    // The close request (Fermer, Escape, the close box): asks before losing changes.
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::array<QRadioButton*, 2> opt{};
    std::array<QLineEdit*, 6> txt{};
    std::array<QLabel*, 9> lbl{};
    std::array<QGroupBox*, 2> Frame1{};
    std::array<QPushButton*, 2> cmd{};
    QCheckBox* chk = nullptr;
    QCheckBox* chkWE = nullptr;
    QLabel* Image1 = nullptr;

    bool m_proxyModifie = false;
    bool m_verificationHeure = false;
    bool m_centre = false;

    void creerControles();
    void Charger();
    void verifierHeure(QLineEdit* champ);
};

// Opens the dialog modally over the window and returns when it is closed.
void OuvrirParametresConnexion(QWidget* fenetre);
