/*
 * Builds the updater's main window at fixed positions and shows a check's progress through a
 * journal, a vertical bar and a ladder of step labels. The constructor creates the controls;
 * Charger then runs the start-up, fills them from the run's values and may start the timer. Button
 * and timer both lead to lancerVerification, which lets one check run at a time. The check, the
 * connection settings and the recovery are callbacks given through setters, and the recovery must
 * be set before Charger. Transfer states arrive by signal once montrerEtats has been called.
 */
#include "fverifmaj.h"

#include "aides.h"
#include "bandes.h"
#include "demarrage.h"
#include "entete_journal.h"
#include "images.h"
#include "ini.h"
#include "paths.h"
#include "system.h"
#include "tibbox.h"
#include "transfer.h"
#include "twips.h"
#include "valeurs_run.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace {

// The client area, without the frame. At 15 twips a pixel, 5835 by 4635 twips make 389 by 309
// pixels.
constexpr int kLargeurTwips = 5835;
constexpr int kHauteurTwips = 4635;

int px(int valeur) {
    return twips::enPixels(valeur);
}
QRect rectTwips(int gauche, int haut, int largeur, int hauteur) {
    return twips::rect(gauche, haut, largeur, hauteur);
}

const QColor kTexteClair(224, 224, 224);
const QColor kFond(157, 169, 181);
const QColor kLignes(192, 192, 192);

const QString kSectionOptions = QStringLiteral("Paramétrage");
// Indexed like chk: the constructor writes these keys when a box changes and Charger reads them
// back, so renaming one would lose the choice already saved.
const QString kClesOptions[2] = {QStringLiteral("MajAuto"), QStringLiteral("TélécharAuto")};

// Three roles, because labels draw with WindowText, item views with Text and buttons with
// ButtonText; one helper can then serve the labels and the journal list.
void colorerTexte(QWidget* w, const QColor& couleur) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, couleur);
    p.setColor(QPalette::Text, couleur);
    p.setColor(QPalette::ButtonText, couleur);
    w->setPalette(p);
}

// The ladder: label index, position and text, top to bottom.
struct Echelon {
    // index is the place in Controles::lbl and the number in the object name, not the rank from
    // the top. Positions are in twips.
    int index, gauche, haut, largeur;
    const char16_t* texte;
};
constexpr Echelon kEchelons[] = {
    {6, 360, 1560, 1095, u"Terminé"},     {5, 120, 1920, 1335, u"Chargement"},
    {4, 120, 2280, 1335, u"Connecté"},    {3, 240, 2640, 1335, u"Connexion..."},
    {2, 120, 3000, 1335, u"Hôte trouvé"}, {1, 240, 3360, 1335, u"Recherche hôte..."},
};
// Line1 (0) ... (5), from the bottom step up.
constexpr int kLignesEchelle[] = {3600, 3240, 2880, 2520, 2160, 1800};

} // namespace

// The widgets and the timer are children of the window, which deletes them. The journal alone is
// owned here, and as a member of the window it is destroyed before the base class deletes List1,
// the list it was given.
struct fVerifMaj::Controles {
    QLabel* lblVersion = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* imgUSB = nullptr;
    // Filled from kEchelons at 1 to 6; entry 0 stays null.
    QLabel* lbl[7] = {};
    QProgressBar* ProgressBar1 = nullptr;
    QListWidget* List1 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
    QCheckBox* chk[2] = {};
    QLabel* lblChk[2] = {};
    QTimer* Timer1 = nullptr;
    std::unique_ptr<Journal> journal;
};

fVerifMaj::fVerifMaj(ValeursRun& run, QWidget* parent)
    : QWidget(parent), c(std::make_unique<Controles>()), m_run(run) {
    setObjectName(QStringLiteral("fVerifMaj"));
    // CustomizeWindowHint turns off the default title bar, so what it shows is what is listed:
    // title, system menu and close button, without minimise or maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // The children are placed by coordinates, with no layout to move them if the size changed.
    setFixedSize(px(kLargeurTwips), px(kHauteurTwips));
    setWindowIcon(images::iconeFenetre());
    setFont(platform::formFont(QStringLiteral("Arial"), 8.25));
    QPalette fond = palette();
    fond.setColor(QPalette::Window, kFond);
    setPalette(fond);

    // Serves the pictures as well as the texts: a picture is a label with empty text that receives
    // a pixmap afterwards.
    auto label = [this](const QString& nom, const QRect& r, const QString& texte) {
        auto* l = new QLabel(texte, this);
        l->setObjectName(nom);
        l->setGeometry(r);
        colorerTexte(l, kTexteClair);
        return l;
    };

    c->lblVersion = label(QStringLiteral("lblVersion"), rectTwips(120, 120, 1795, 255), {});
    c->lblVersion->setAlignment(Qt::AlignCenter);

    c->Image1 = label(QStringLiteral("Image1"), rectTwips(555, 480, 900, 915), {});
    c->Image1->setPixmap(images::pixmap(images::image1, QSize(60, 61)));
    // A QLabel has no clicked signal, so clicks on the pictures and on the check box captions are
    // recognised in eventFilter.
    c->Image1->installEventFilter(this);

    for (const Echelon& e : kEchelons) {
        c->lbl[e.index] =
            label(QStringLiteral("lbl%1").arg(e.index), rectTwips(e.gauche, e.haut, e.largeur, 255),
                  QString::fromUtf16(e.texte));
        c->lbl[e.index]->setAlignment(Qt::AlignRight | Qt::AlignTop);
    }

    c->ProgressBar1 = new QProgressBar(this);
    c->ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    c->ProgressBar1->setOrientation(Qt::Vertical);
    c->ProgressBar1->setRange(0, 100);
    c->ProgressBar1->setValue(0);
    c->ProgressBar1->setTextVisible(false);
    c->ProgressBar1->setGeometry(rectTwips(1695, 1545, 195, 2355));

    c->List1 = new QListWidget(this);
    c->List1->setObjectName(QStringLiteral("List1"));
    c->List1->setGeometry(rectTwips(2040, 195, 3615, 3000));
    c->List1->setSelectionMode(QAbstractItemView::SingleSelection);
    colorerTexte(c->List1, QColor(22, 125, 213));
    c->journal = std::make_unique<Journal>(c->List1);

    c->Command1 = new QPushButton(this);
    c->Command1->setObjectName(QStringLiteral("Command1"));
    c->Command1->setGeometry(rectTwips(3120, 3480, 2535, 375));
    connect(c->Command1, &QPushButton::clicked, this, &fVerifMaj::lancerVerification);

    c->Image2 = label(QStringLiteral("Image2"), rectTwips(2040, 3360, 930, 915), {});
    c->Image2->setPixmap(images::pixmap(images::image2, QSize(62, 61)));
    c->Image2->setToolTip(QStringLiteral("Paramétrage de la connexion internet"));
    c->Image2->installEventFilter(this); // its hand pointer is made when the mouse first comes

    c->imgUSB = label(QStringLiteral("imgUSB"), rectTwips(5040, 3240, 720, 720), {});
    c->imgUSB->setAlignment(Qt::AlignCenter);
    c->imgUSB->hide(); // drawn by the load when the USB look is chosen

    c->Command2 = new QPushButton(QStringLiteral("Fermer"), this);
    c->Command2->setObjectName(QStringLiteral("Command2"));
    c->Command2->setGeometry(rectTwips(4200, 4080, 1455, 375));
    // close() goes through closeEvent, so this button, Escape and the title bar all end in fermer.
    connect(c->Command2, &QPushButton::clicked, this, &QWidget::close);

    const QString bulles[2] = {
        QStringLiteral("Cochez cette case pour une vérification automatique"),
        QStringLiteral("Cochez cette case pour télécharger la mise à jour automatiquement")};
    const QString textes[2] = {QStringLiteral("Démarrage automatique"),
                               QStringLiteral("Téléchargement automatique si nécessaire")};
    for (int i = 0; i < 2; ++i) {
        const int haut = i == 0 ? 3960 : 4320;
        auto* box = new QCheckBox(this);
        box->setObjectName(QStringLiteral("chk%1").arg(i));
        box->setGeometry(rectTwips(120, haut, 200, 210));
        box->setToolTip(bulles[i]);
        // The box fills its own rectangle with the Window role set below; without this the painted
        // bands would show behind it.
        box->setAutoFillBackground(true);
        QPalette p = box->palette();
        p.setColor(QPalette::Window, kFond);
        p.setColor(QPalette::WindowText, kTexteClair);
        box->setPalette(p);
        // toggled is also emitted by setChecked, so a click on the caption is saved like one on
        // the box. At loading, a stored 1 changes the box and is written back as 1; a stored 0
        // changes nothing and writes nothing.
        connect(box, &QCheckBox::toggled, this, [i](bool coche) {
            platform::ini::writeString(platform::paths::optionsFile(), kSectionOptions,
                                       kClesOptions[i],
                                       coche ? QStringLiteral("1") : QStringLiteral("0"));
        });
        c->chk[i] = box;

        // Created without geometry, then sized to its text, so the clickable area is the caption
        // itself.
        auto* l = label(QStringLiteral("lblChk%1").arg(i), {}, textes[i]);
        l->adjustSize();
        l->move(px(360), px(haut));
        l->installEventFilter(this);
        c->lblChk[i] = l;
    }

    c->Timer1 = new QTimer(this);
    c->Timer1->setObjectName(QStringLiteral("Timer1"));
    c->Timer1->setInterval(100);
    connect(c->Timer1, &QTimer::timeout, this, [this] {
        // Fires once: off before the check runs, so it cannot fire again meanwhile.
        c->Timer1->stop();
        lancerVerification();
    });

    // Key preview: F1 wherever the focus is inside this window.
    qApp->installEventFilter(this);
}

// qApp is null when the window outlives the application object; there is then no filter to remove.
fVerifMaj::~fVerifMaj() {
    if (qApp)
        qApp->removeEventFilter(this);
}

// Returns false as soon as Demarrer does, leaving the title, version and options unfilled.
// Demarrer is given m_run and comes first, since everything below reads the run's values.
bool fVerifMaj::Charger(const QString& ligneCommande) {
    if (!Demarrer(*this, m_run, ligneCommande))
        return false;
    const ValeursRun& r = m_run;
    const ParametresLancement& p = r.ParamLancement;

    update(); // the background gradient

    const bool lookUSB = p.CleUSB == QStringLiteral("Oui");
    if (lookUSB)
        c->imgUSB->setPixmap(images::pixmap(images::usb, QSize(48, 48)));
    c->imgUSB->setVisible(lookUSB);
    // The button is narrowed to make room for the USB picture: from 3120 it ends at 4935, short of
    // the picture's left edge at 5040, whereas the full width would reach 5655.
    c->Command1->resize(px(lookUSB ? 1815 : 2535), px(375));
    c->Command1->setText(lookUSB ? QStringLiteral("Vérifier la clé USB")
                                 : QStringLiteral("Vérifier la version"));
    // The journal comes first among the controls; the focus starts on the button that the
    // journal's invitation names.
    c->Command1->setFocus(Qt::OtherFocusReason);

    setWindowTitle(r.ModeCle ? QStringLiteral("Mise à jour de votre clé USB mode ") + p.ModeUtil
                             : QStringLiteral("Recherche de la dernière version de '") + p.Titre +
                                   QStringLiteral("'"));

    EcrireEnteteJournal(*this, m_run, false);
    // Placed between the header and the invitation, so that what the recovery reports appears
    // under the one and above the other.
    if (m_recuperer)
        m_recuperer();
    deselectionnerJournal();

    c->lblVersion->setText(QStringLiteral("MajKRV version ") + platform::programVersion());

    for (int i = 0; i < 2; ++i) {
        // A missing key reads as 0, and a value other than 1 leaves the box unchecked.
        const int valeur = platform::ini::readInt(platform::paths::optionsFile(), kSectionOptions,
                                                  kClesOptions[i], 0);
        c->chk[i]->setChecked(valeur == 1);
    }

    EcrireInvitation(*this);
    // Started last, so that the automatic check runs from the event loop on a filled window and
    // not from inside this method.
    if (c->chk[0]->isChecked())
        c->Timer1->start();
    return true;
}

// The previous transfer is disconnected first, so its states no longer reach this window, and
// passing the same transfer twice does not show each state twice. The pointer is kept without
// ownership for fermer to cancel, so the transfer must still exist when the window closes.
void fVerifMaj::montrerEtats(platform::Transfer& inet) {
    if (m_inet)
        disconnect(m_inet, nullptr, this, nullptr);
    m_inet = &inet;
    connect(&inet, &platform::Transfer::stateChanged, this, &fVerifMaj::etatTransfert);
}

void fVerifMaj::setVerification(std::function<void()> verifier) {
    m_verifier = std::move(verifier);
}
void fVerifMaj::setParametrageConnexion(std::function<void()> ouvrir) {
    m_ouvrirConnexion = std::move(ouvrir);
}
void fVerifMaj::setRecuperation(std::function<void()> recuperer) {
    m_recuperer = std::move(recuperer);
}

Journal& fVerifMaj::journal() {
    return *c->journal;
}

void fVerifMaj::ajouterLigne(const QString& ligne) {
    c->journal->ajouter(ligne);
}
void fVerifMaj::montrerDerniereLigne() {
    c->journal->montrerDerniere();
}
void fVerifMaj::effacerJournal() {
    c->journal->effacer();
}
void fVerifMaj::deselectionnerJournal() {
    c->journal->deselectionner();
}
void fVerifMaj::ligneDeProgression(const QString& ligne) {
    c->journal->progression(ligne);
}

void fVerifMaj::avancer(Etape etape, qint64 faits, qint64 total) {
    setProgression(ValeurEtape(etape, faits, total));
}
// QProgressBar ignores a value outside its range, here 0 to 100, and keeps the one it had.
void fVerifMaj::setProgression(int valeur) {
    c->ProgressBar1->setValue(valeur);
}
int fVerifMaj::progression() const {
    return c->ProgressBar1->value();
}
// repaint draws at once, where update would wait for the event loop; the bar thus moves even while
// a step keeps the thread busy.
void fVerifMaj::rafraichirProgression() {
    c->ProgressBar1->repaint();
}

// index must be 0 (automatic start) or 1 (automatic download); it is not checked.
bool fVerifMaj::caseCochee(int index) const {
    return c->chk[index]->isChecked();
}
QString fVerifMaj::legendeVerification() const {
    return c->Command1->text();
}
int16_t fVerifMaj::question(const QString& texte, const QString& titre, const QString& bouton0,
                            const QString& bouton1, const QString& bouton2) {
    return TibBox(texte, {}, titre, bouton0, bouton1, bouton2);
}

void fVerifMaj::cacher() {
    hide();
}

bool fVerifMaj::verificationEnCours() const {
    return m_verificationEnCours;
}

// Does nothing while a check is running, before setVerification has supplied one, or once the
// program has ended. The first case matters because a check that processes events can let the
// button be clicked again.
void fVerifMaj::lancerVerification() {
    if (m_verificationEnCours || !m_verifier || platform::programEnded())
        return;
    m_verificationEnCours = true;
    // The destructor clears the flag on every way out, an exception from the check included;
    // otherwise the button would stay without effect. It holds a reference to a member, so the
    // window must outlive the call.
    struct Fin {
        bool& drapeau;
        ~Fin() { drapeau = false; }
    } fin{m_verificationEnCours};
    m_verifier();
}

// Runs once: the flag is never cleared, and it is set before anything else because the events
// processed below could bring a second close request. The timer and the transfer are stopped
// before the program is ended, so that neither starts nor continues work.
void fVerifMaj::fermer() {
    if (m_fermeture)
        return;
    m_fermeture = true;
    c->Timer1->stop();
    if (m_inet)
        m_inet->cancel();
    // Outside USB-key mode the window is hidden and the events processed, so that it leaves the
    // screen before the program ends; in key mode it stays up until then.
    if (!m_run.ModeCle) {
        hide();
        platform::processEvents();
    }
    platform::endProgram(QStringLiteral("fenêtre principale fermée"));
}

void fVerifMaj::closeEvent(QCloseEvent* event) {
    fermer();
    event->accept();
}

void fVerifMaj::aide() {
    const QString usage =
        m_run.ModeCle
            ? QStringLiteral("Cet utilitaire sert à vérifier et mettre à jour Korvane et votre "
                             "clé USB si nécessaire. Utilisez-le de temps en temps !")
            : QStringLiteral("Cet utilitaire sert à vérifier et mettre à jour Korvane si "
                             "nécessaire. Utilisez-le de temps en temps !");
    TibBox(QStringLiteral("MajKRV version ") + platform::programVersion() + kCRLF + usage, {},
           QStringLiteral("Aide"));
}

// Receives the keys that the focused control left unhandled. Enter clicks the button that has the
// focus, or starts the check when the focus is elsewhere, for example in the journal.
void fVerifMaj::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto* bouton = qobject_cast<QPushButton*>(focusWidget()))
            bouton->click();
        else
            c->Command1->click();
        return;
    case Qt::Key_Escape:
        c->Command2->click();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// Installed on the application and also on the clickable labels, so a label's event can come here
// twice: first through the application, then through the label. Returning true stops it at the
// first pass. Were a caption click to return false, its box would be toggled twice and end as it
// began.
bool fVerifMaj::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* cible = qobject_cast<QWidget*>(watched);
        auto* touche = static_cast<QKeyEvent*>(event);
        // The application filter sees the keys of other windows too, hence the test on window(). A
        // key also passes through the QWindow, which is no QWidget: cible is then null, and the
        // help does not open a second time.
        if (touche->key() == Qt::Key_F1 && cible && cible->window() == this && isVisible()) {
            // A held F1 is swallowed without opening the help again.
            if (!touche->isAutoRepeat())
                aide();
            return true;
        }
        return false;
    }
    // setCursor sets WA_SetCursor, so the pointer is built on the first entry and later ones skip
    // this.
    if (event->type() == QEvent::Enter && watched == c->Image2 &&
        !c->Image2->testAttribute(Qt::WA_SetCursor))
        c->Image2->setCursor(images::curseurMain());
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* souris = static_cast<QMouseEvent*>(event);
        auto* w = qobject_cast<QWidget*>(watched);
        // As with a button, the click counts on release of the left button and only if the pointer
        // is still over the label; dragging off it cancels.
        if (souris->button() != Qt::LeftButton || !w || !w->rect().contains(souris->pos()))
            return false;
        if (watched == c->Image1) {
            setProgression(35);
            return true;
        }
        if (watched == c->Image2) {
            if (m_ouvrirConnexion)
                m_ouvrirConnexion();
            return true;
        }
        for (int i = 0; i < 2; ++i) {
            if (watched == c->lblChk[i]) {
                // The toggled signal this sends saves the option.
                c->chk[i]->setChecked(!c->chk[i]->isChecked());
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void fVerifMaj::paintEvent(QPaintEvent*) {
    QPainter peintre(this);
    // The bands follow the outer width, frame included.
    bandes::peindre(peintre, frameGeometry().width(), height());
    QPen trait(kLignes);
    trait.setWidth(1);
    peintre.setPen(trait);
    // Each line lies 240 twips below the top of its label: 3600 under the one at 3360, 1800 under
    // the one at 1560. They end at 1680, where the vertical line joins them just left of the bar,
    // which starts at 1695.
    for (int y : kLignesEchelle)
        peintre.drawLine(px(120), px(y), px(1680), px(y));
    peintre.drawLine(px(1680), px(1560), px(1680), px(3840));
}

void fVerifMaj::showEvent(QShowEvent* event) {
    // Centred on the first show only, so a window hidden and shown again stays where the user
    // moved it. The available area leaves out the taskbar, and the outer size is used so that the
    // frame is centred too.
    if (!m_centre) {
        m_centre = true;
        if (QScreen* ecran = screen()) {
            const QRect zone = ecran->availableGeometry();
            move(zone.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
        }
    }
    QWidget::showEvent(event);
}

// States 0 to 4 index the table below, 11 reports a connection error, and the others just refresh
// the bar and the journal. The hourglass set here is taken off by this method on an error alone;
// otherwise it stays for the caller to restore.
void fVerifMaj::etatTransfert(int etat) {
    platform::setPointer(platform::Pointer::Hourglass);
    // Within this method the name hides the Etape that avancer takes.
    struct Etape {
        int valeur;
        const char16_t* ligne;
    };
    // The values bring the bar's top close to the ladder's lines. The bar ends at 1545 + 2355 =
    // 3900, so 12 per cent reaches about 3617, near the line at 3600, and 59 per cent about 2511,
    // near 2520.
    static const Etape etapes[] = {{0, u"En Attente ..."},
                                   {12, u"Recherche de l'hôte..."},
                                   {27, u"Hôte trouvé"},
                                   {43, u"Connexion en cours ..."},
                                   {59, u"Connecté"}};
    // The bounds must follow the table: its five entries are read by index with no other check.
    if (etat >= 0 && etat <= 4) {
        setProgression(etapes[etat].valeur);
        journal().ajouter(QString::fromUtf16(etapes[etat].ligne));
        // Lets the new line be drawn before the transfer goes on. A click on Fermer can also be
        // handled here, in the middle of a transfer.
        platform::processEvents();
        rafraichirProgression();
        journal().montrerDerniere();
    } else if (etat == 11) {
        journal().ajouter(QStringLiteral("Erreur de connexion..."));
        // -1 is the value that TelechargerMAJ tests to report a failed update.
        m_run.EchecMaj = -1;
        // The arrow comes back before the message, so the user does not answer it under an
        // hourglass.
        platform::setPointer(platform::Pointer::Arrow);
        TibBox(QStringLiteral("Une erreur s'est produite lors de la connexion.") + kCRLF +
                   QStringLiteral("Vérifiez vos paramètres de connexion à internet."),
               {},
               QStringLiteral("Attention ! Erreur de connexion dans la procédure 'StateChanged'"));
        setProgression(0);
    } else {
        rafraichirProgression();
        journal().montrerDerniere();
    }
}
