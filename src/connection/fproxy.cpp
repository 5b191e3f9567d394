#include "fproxy.h"

#include "aides.h"
#include "heure.h"
#include "images.h"
#include "mot_de_passe.h"
#include "paths.h"
#include "reglages_proxy.h"
#include "runlog.h"
#include "runtime_error.h"
#include "system.h"
#include "tibbox.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>

namespace {

// Places are given in twips, 15 to the pixel.
QRect twips(int gauche, int haut, int largeur, int hauteur) {
    // For example, twips(1560, 240, 2175, 255) gives x 104, y 16, width 145 and height 17 in
    // pixels.
    return QRect(qRound(gauche / 15.0), qRound(haut / 15.0), qRound(largeur / 15.0),
                 qRound(hauteur / 15.0));
}

// Returns the pointer with its own type, so a widget can be created, named, placed and stored in
// one expression. The widget belongs to the parent given to its constructor, not to the caller.
template <class W> W* placer(W* w, const char* nom, const QRect& place) {
    w->setObjectName(QString::fromLatin1(nom));
    w->setGeometry(place);
    return w;
}

// The place is relative to the parent: labels of a group box are measured from that box, not from
// the dialog.
QLabel* etiquette(QWidget* parent, const QString& texte, const char* nom, const QRect& place,
                  Qt::Alignment horizontal = Qt::AlignLeft) {
    auto* l = placer(new QLabel(texte, parent), nom, place);
    l->setAlignment(horizontal | Qt::AlignTop);
    return l;
}

} // namespace

fProxy::fProxy(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("fProxy"));
    setWindowTitle(QStringLiteral("Paramètre de connexion internet"));
    setFont(platform::formFont(QStringLiteral("Arial"), 8.25));
    QPalette couleurs = palette();
    couleurs.setColor(QPalette::Window, QColor(144, 160, 176));
    setPalette(couleurs);
    setAutoFillBackground(true);
    setFixedSize(twips(0, 0, 4200, 3630).size());

    creerControles();
    Charger();
}

fProxy::~fProxy() = default;

void fProxy::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centred on the screen, frame included, which is known only once the window exists.
    if (!m_centre && !event->spontaneous()) {
        // Done once only, so a dialog the user has moved is not pulled back to the centre when it
        // is shown again. Spontaneous events come from the window system, such as a restore after
        // minimising, and are left out for the same reason.
        m_centre = true;
        QRect cadre = frameGeometry();
        cadre.moveCenter(screen()->availableGeometry().center());
        move(cadre.topLeft());
    }
}

void fProxy::creerControles() {
    Image1 = placer(new QLabel(this), "Image1", twips(240, 240, 900, 900));

    opt[0] = placer(new QRadioButton(QStringLiteral("Connexion directe"), this), "opt0",
                    twips(1560, 240, 2175, 255));
    opt[1] = placer(new QRadioButton(QStringLiteral("Connexion via un proxy"), this), "opt1",
                    twips(1560, 600, 2175, 255));
    opt[0]->setChecked(true);

    lbl[7] = etiquette(this, QStringLiteral("De"), "lbl7", twips(2160, 960, 255, 255));
    // The hours given here and for txt[5] last only until Charger writes the stored texts over
    // them.
    txt[4] =
        placer(new QLineEdit(QStringLiteral("07:30"), this), "txt4", twips(2400, 930, 615, 315));
    txt[4]->setAlignment(Qt::AlignCenter);
    txt[4]->setToolTip(QStringLiteral("Heure de début d'utilisation du Proxy - Format hh:mm"));
    lbl[8] = etiquette(this, QStringLiteral("à"), "lbl8", twips(3120, 960, 135, 255));
    txt[5] =
        placer(new QLineEdit(QStringLiteral("17:00"), this), "txt5", twips(3360, 930, 615, 315));
    txt[5]->setAlignment(Qt::AlignCenter);
    txt[5]->setToolTip(QStringLiteral("Heure de fin d'utilisation du Proxy - Format hh:mm"));
    chkWE = placer(new QCheckBox(QStringLiteral("Sauf week-end"), this), "chkWE",
                   twips(2400, 1320, 1455, 255));

    auto* proxy = Frame1[0] = placer(new QGroupBox(QStringLiteral("Proxy"), this), "Frame1_0",
                                     twips(120, 1680, 3975, 1335));
    lbl[0] = etiquette(proxy, QStringLiteral("Serveur"), "lbl0", twips(240, 360, 615, 255));
    lbl[1] = etiquette(proxy, QStringLiteral("Adresse du Proxy"), "lbl1",
                       twips(1080, 360, 2055, 255), Qt::AlignHCenter);
    lbl[2] = etiquette(proxy, QStringLiteral("Port"), "lbl2", twips(3360, 360, 495, 255),
                       Qt::AlignHCenter);
    lbl[3] = etiquette(proxy, QStringLiteral("HTTP:"), "lbl3", twips(360, 840, 495, 255));
    txt[0] = placer(new QLineEdit(proxy), "txt0", twips(1080, 795, 2055, 315));
    lbl[4] = etiquette(proxy, QStringLiteral(":"), "lbl4", twips(3240, 840, 135, 255));
    txt[1] = placer(new QLineEdit(proxy), "txt1", twips(3360, 795, 495, 315));

    // User name and password: loaded and saved, but their group lies beyond the right edge
    // and is never shown.
    auto* compte = Frame1[1] =
        placer(new QGroupBox(QStringLiteral("Paramètres de connexion"), this), "Frame1_1",
               twips(4680, 1680, 3975, 1815));
    compte->setVisible(false);
    lbl[5] = etiquette(compte, QStringLiteral("Nom d'utilisateur :"), "lbl5",
                       twips(240, 405, 1335, 255));
    txt[2] = placer(new QLineEdit(compte), "txt2", twips(1680, 360, 2175, 315));
    lbl[6] =
        etiquette(compte, QStringLiteral("Mot de passe :"), "lbl6", twips(240, 885, 1335, 255));
    txt[3] = placer(new QLineEdit(compte), "txt3", twips(1680, 840, 2175, 315));
    txt[3]->setEchoMode(QLineEdit::Password);
    txt[3]->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // '*'
    // The same limit as in ProtegerMotDePasse, which raises an error beyond it. QLineEdit also
    // cuts text set by code to this length.
    txt[3]->setMaxLength(LongueurMaxMotDePasse);
    chk = placer(new QCheckBox(QStringLiteral("Mémoriser mon mot de passe"), compte), "chk",
                 twips(960, 1320, 2535, 255));

    cmd[1] = placer(new QPushButton(QStringLiteral("Enregistrer"), this), "cmd1",
                    twips(120, 3120, 2535, 375));
    cmd[1]->setDefault(true);
    cmd[0] = placer(new QPushButton(QStringLiteral("Fermer"), this), "cmd0",
                    twips(2880, 3120, 1215, 375));

    // opt[0] was checked before the connections below existed, so no signal has disabled the proxy
    // controls yet. This call must follow the creation of every control, since ActiverProxy goes
    // through the whole arrays without testing for null.
    ActiverProxy(0);

    // A change of option toggles both buttons, one off and one on; only the one switched on acts.
    // Its index serves as the argument: 0 disables the proxy controls, 1 enables them.
    for (int i = 0; i < 2; ++i)
        connect(opt[i], &QRadioButton::toggled, this, [this, i](bool selectionnee) {
            if (selectionnee)
                ActiverProxy(int16_t(i));
        });
    // The box has no key or mouse handler of its own: without this a week-end change alone
    // would be lost silently on close.
    connect(chkWE, &QCheckBox::clicked, this, [this] { m_proxyModifie = true; });
    // Saving leaves the dialog open, and later changes raise the flag again.
    connect(cmd[1], &QPushButton::clicked, this, [this] {
        m_proxyModifie = false;
        EnregistrerProxy();
    });
    connect(cmd[0], &QPushButton::clicked, this, &fProxy::reject);

    // chkWE is absent because its clicked signal above already marks the change.
    for (QWidget* w : std::initializer_list<QWidget*>{txt[0], txt[1], txt[2], txt[3], txt[4],
                                                      txt[5], opt[0], opt[1], chk})
        w->installEventFilter(this);
}

void fProxy::Charger() {
    // The main window's picture, from the same resource.
    Image1->setPixmap(images::pixmap(images::image1, Image1->size()));

    const ReglagesProxy lus = LireReglagesProxy(platform::paths::optionsFile());
    // Only the dialog writes these, as 0 or 1; anything else reads as unchecked / direct.
    chk->setChecked(lus.chk == 1);
    // setChecked does not emit clicked, so loading the box does not count as a change by the user.
    chkWE->setChecked(lus.chkWE == 1);
    // Checking opt[1] emits toggled, which enables the proxy controls through ActiverProxy(1). On
    // the first load opt[0] is already checked, so the other branch emits nothing and the disabled
    // state set by creerControles stands.
    if (lus.opt == 1)
        opt[1]->setChecked(true);
    else
        opt[0]->setChecked(true);

    // Entry 3 is the password, the only text stored in a converted form. setText produces no key
    // event, so m_proxyModifie stays false after loading.
    for (int i = 0; i < 6; ++i)
        txt[i]->setText(i == 3 ? LireMotDePasse(lus.txt[3]) : lus.txt[i]);
}

void fProxy::EnregistrerProxy() {
    ReglagesProxy r;
    r.chk = chk->isChecked() ? 1 : 0;
    r.chkWE = chkWE->isChecked() ? 1 : 0;
    r.opt = opt[0]->isChecked() ? 0 : 1;
    // The password is skipped here so that its clear text never enters the structure that is
    // written to the file.
    for (int i = 0; i < 6; ++i)
        if (i != 3)
            r.txt[i] = txt[i]->text();
    // With the box unchecked, txt[3] keeps its initial value, and that is what replaces any
    // password stored before.
    if (chk->isChecked()) {
        try {
            r.txt[3] = ProtegerMotDePasse(txt[3]->text());
        } catch (const platform::RuntimeError& e) {
            // Never the clear password instead: the key is simply not kept this time.
            platform::runlog::write(QStringLiteral("proxy"),
                                    {{QStringLiteral("mot_de_passe"),
                                      QStringLiteral("non enregistré : ") + e.description()}});
        }
    }
    // Reached even when the password could not be protected, so the other settings are still
    // saved.
    EcrireReglagesProxy(platform::paths::optionsFile(), r);
}

void fProxy::ActiverProxy(int16_t actif) {
    const bool etat = actif != 0;
    // A group box passes its state on to its children, but the hour fields, their labels and chkWE
    // belong directly to the dialog and need the calls below.
    for (QGroupBox* f : Frame1)
        f->setEnabled(etat);
    for (QLabel* l : lbl)
        l->setEnabled(etat);
    for (QLineEdit* t : txt)
        t->setEnabled(etat);
    chk->setEnabled(etat);
    chkWE->setEnabled(etat);
}

void fProxy::reject() {
    if (m_proxyModifie) {
        const int16_t reponse =
            TibBox(QStringLiteral("Fermer sans enregistrer ?"), {}, QStringLiteral("Enregistrer"),
                   QStringLiteral("Enregistrer"), QStringLiteral("Ne pas enregistrer"),
                   QStringLiteral("Annuler"), 0);
        // 0 saves and closes, 1 closes without saving. Any other answer keeps the dialog open with
        // the flag still raised, so the next close request asks again.
        if (reponse == 0) {
            m_proxyModifie = false;
            EnregistrerProxy();
        } else if (reponse == 1) {
            m_proxyModifie = false;
        } else {
            activateWindow(); // back from the question, the dialog stays in use
            return;
        }
    }
    QDialog::reject();
}

// Only observes: the event always goes on to the base class, so the fields still receive their
// input.
bool fProxy::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    // What counts is that a field was touched, not that its value differs: the release of an arrow
    // key raises the flag too.
    case QEvent::KeyRelease:
        // The release of the key that closed the dialog is no change.
        if (isVisible())
            m_proxyModifie = true;
        break;
    case QEvent::MouseButtonRelease:
        // The options and the box change on a click, whereas a click in a text field only places
        // the cursor.
        if (watched == opt[0] || watched == opt[1] || watched == chk)
            m_proxyModifie = true;
        break;
    case QEvent::FocusOut: {
        // Focus lost to another window (a notice among them) is no departure from the field.
        const auto raison = static_cast<QFocusEvent*>(event)->reason();
        if ((watched == txt[4] || watched == txt[5]) && raison != Qt::ActiveWindowFocusReason &&
            raison != Qt::PopupFocusReason)
            verifierHeure(static_cast<QLineEdit*>(watched));
        break;
    }
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

// Gives a notice and nothing more: the text stays as typed and the focus is not forced back to the
// field. An empty field is accepted.
void fProxy::verifierHeure(QLineEdit* champ) {
    if (m_verificationHeure || champ->text().isEmpty() || ConvertirHeure(champ->text()))
        return;
    // The notice moves the focus while it is open, which can bring the event filter back here; the
    // flag keeps a second notice from opening over the first.
    m_verificationHeure = true;
    // By now the focus already belongs to where the user sent it.
    QPointer<QWidget> cible = focusWidget();
    TibBox(QStringLiteral("Erreur de saisie ! Les horaires d'utilisation du Proxy doivent être "
                          "au format hh:mm"),
           {}, QStringLiteral("Attention ! Erreur de saisie"));
    m_verificationHeure = false;
    // The dialog may have been closed while the notice was open; a hidden one is not brought back.
    // QPointer likewise turns null if the target widget was destroyed in the meantime.
    if (isVisible()) {
        activateWindow();
        if (cible && cible != champ)
            cible->setFocus(Qt::OtherFocusReason);
    }
}

void OuvrirParametresConnexion(QWidget* fenetre) {
    // The result of exec is not needed, since saving happens inside the dialog. Being on the
    // stack, the dialog is destroyed on return, before its parent window.
    fProxy dialogue(fenetre);
    dialogue.exec();
}
