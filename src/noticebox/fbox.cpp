#include "fbox.h"

#include "bandes.h"
#include "images.h"
#include "system.h"
#include "tibbox.h"
#include "twips.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tibBoxBas {
int16_t BoutonChoisi = 0;
int16_t CaseCochee = 0;
} // namespace tibBoxBas

namespace {

const QColor couleurFond(164, 182, 184);
const QColor couleurTexte(0, 0, 192);
const QColor couleurBouton(224, 224, 224);

constexpr int largeurClient = 7200;
constexpr int hauteurClientDessinee = 4680;

fBox* s_boite = nullptr;
// Calls are numbered for the whole run, across windows destroyed and created again.
int s_appels = 0;

QFont policeAvis() {
    return platform::formFont(QStringLiteral("Arial"), 8.25);
}

void setCouleur(QWidget* widget, QPalette::ColorRole role, const QColor& couleur) {
    QPalette palette = widget->palette();
    palette.setColor(role, couleur);
    widget->setPalette(palette);
}

} // namespace

fBox::fBox()
    : QDialog(nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                           Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("fBox"));
    setWindowTitle(QStringLiteral("Avis"));
    // A notice must never end the program by being the last window closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    const QFont police = policeAvis();
    setFont(police);
    setCouleur(this, QPalette::Window, couleurFond);

    m_txt = new QTextEdit(this);
    m_txt->setObjectName(QStringLiteral("txt"));
    m_txt->setFont(police);
    m_txt->document()->setDefaultFont(police);
    // The box gives each line 220 twips and its frame 95: the text must sit in that without the
    // toolkit's wider default margin, which would cut the last line and scroll the first.
    m_txt->document()->setDocumentMargin(1);
    m_txt->setReadOnly(true);
    m_txt->setAcceptRichText(false);
    m_txt->setTabChangesFocus(true);
    m_txt->setLineWrapMode(QTextEdit::WidgetWidth);
    m_txt->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_txt->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette paletteTexte = m_txt->palette();
    paletteTexte.setColor(QPalette::Base, Qt::white);
    paletteTexte.setColor(QPalette::Text, couleurTexte);
    m_txt->setPalette(paletteTexte);
    m_txt->setGeometry(twips::rect(1080, 120, 6015, 1195));

    const int gauches[3] = {5160, 3120, 1080};
    for (int k = 0; k < 3; ++k) {
        auto* bouton = new QPushButton(this);
        bouton->setObjectName(QStringLiteral("cmd%1").arg(k));
        bouton->setFont(police);
        bouton->setAutoDefault(true);
        setCouleur(bouton, QPalette::Button, couleurBouton);
        bouton->setGeometry(twips::rect(gauches[k], 1440, 1935, 375));
        bouton->setVisible(k == 0);
        connect(bouton, &QPushButton::clicked, this, [this, k] {
            tibBoxBas::BoutonChoisi = static_cast<int16_t>(k);
            hide();
        });
        m_cmd[k] = bouton;
    }
    m_cmd[0]->setText(QStringLiteral("OK"));
    m_cmd[0]->setDefault(true);

    m_chk = new QCheckBox(this);
    m_chk->setObjectName(QStringLiteral("chk"));
    m_chk->setAutoFillBackground(true);
    m_chk->setGeometry(twips::rect(120, 1920, 220, 220));
    connect(m_chk, &QCheckBox::toggled, this,
            [](bool coche) { tibBoxBas::CaseCochee = coche ? 1 : 0; });

    m_lbl = new QLabel(QStringLiteral("Ne plus afficher ce message"), this);
    m_lbl->setObjectName(QStringLiteral("lbl"));
    m_lbl->setFont(police);
    m_lbl->move(twips::enPixels(390), twips::enPixels(1920));
    m_lbl->adjustSize();

    m_img0 = new QLabel(this);
    m_img0->setObjectName(QStringLiteral("Img0"));
    m_img0->setGeometry(twips::rect(60, 60, 960, 960));

    // Key preview: the window sees every key before the control that has the focus.
    installEventFilter(this);
    for (QWidget* enfant : findChildren<QWidget*>())
        enfant->installEventFilter(this);

    connect(qApp, &QGuiApplication::focusWindowChanged, this, &fBox::fenetreActiveChangee);

    setFixedSize(twips::enPixels(largeurClient), twips::enPixels(hauteurClientDessinee));
    m_hauteurExterieure = hauteurClientDessinee;
}

fBox::~fBox() {
    if (s_boite == this)
        s_boite = nullptr;
}

void fBox::setIcone(int slot) {
    m_icone = slot;
    m_img0->setPixmap(images::pixmap(images::cheminIcone(slot), m_img0->size()));
}

void fBox::setTexte(const QString& texte) {
    m_texte = texte;
    QString affiche = texte;
    affiche.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    affiche.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    m_txt->setPlainText(affiche);
}

int fBox::lignesAffichees() const {
    // Counted for the text box as it will be shown: polished first, for the font and the scroll
    // bar that the style really gives it, then laid out at its size (a hidden widget otherwise
    // does that only when it is shown). The lines are those of a copy of its document wrapped at
    // the width of its viewport, laid out at once.
    m_txt->ensurePolished();
    QResizeEvent taille(m_txt->size(), m_txt->size());
    QCoreApplication::sendEvent(m_txt, &taille);
    std::unique_ptr<QTextDocument> copie(m_txt->document()->clone());
    copie->setDefaultFont(m_txt->font());
    copie->setTextWidth(m_txt->viewport()->width());
    copie->documentLayout()->documentSize();
    int lignes = 0;
    for (QTextBlock bloc = copie->begin(); bloc.isValid(); bloc = bloc.next())
        lignes += bloc.layout() ? bloc.layout()->lineCount() : 1;
    return std::max(1, lignes);
}

int fBox::twipsParLigne() const {
    m_txt->ensurePolished();
    std::unique_ptr<QTextDocument> copie(m_txt->document()->clone());
    copie->setDefaultFont(m_txt->font());
    copie->setPlainText(QStringLiteral("Ég"));
    copie->setTextWidth(m_txt->viewport()->width());
    copie->documentLayout()->documentSize();
    const QTextLayout* mise = copie->begin().layout();
    const qreal pixels = mise && mise->lineCount() > 0 ? mise->lineAt(0).height()
                                                       : QFontMetricsF(m_txt->font()).lineSpacing();
    return int(std::ceil(pixels * twips::parPixel));
}

void fBox::setCentre(bool centre) {
    QTextOption option = m_txt->document()->defaultTextOption();
    option.setAlignment(centre ? Qt::AlignHCenter : Qt::AlignLeft);
    m_txt->document()->setDefaultTextOption(option);
}

QSize fBox::cadre() const {
    // A window manager tells the frame only once the window is on screen, and a hidden window
    // may report none: keep the last one seen.
    const QSize actuel = frameGeometry().size() - geometry().size();
    if (isVisible() && !actuel.isNull())
        m_dernierCadre = actuel;
    return actuel.isNull() ? m_dernierCadre : actuel;
}

void fBox::suivreCadre() {
    // The frame became known (or changed) after the call sized and centred the window.
    if (isVisible() && cadre() != m_cadre) {
        setHauteurExterieure(m_hauteurExterieure);
        centrer();
    }
}

void fBox::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    suivreCadre();
}

void fBox::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    suivreCadre();
}

void fBox::setHauteurExterieure(int hauteurTwips) {
    m_hauteurExterieure = hauteurTwips;
    m_cadre = cadre();
    setFixedSize(twips::enPixels(largeurClient),
                 std::max(1, twips::enPixels(hauteurTwips) - m_cadre.height()));
}

void fBox::centrer() {
    QScreen* ecran = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!ecran)
        return;
    const QRect zone = ecran->geometry();
    m_cadre = cadre();
    const QSize exterieur = size() + m_cadre;
    move(zone.x() + (zone.width() - exterieur.width()) / 2,
         zone.y() + (zone.height() - exterieur.height()) / 2);
}

void fBox::nouvelAppel() {
    m_appel = ++s_appels;
}

void fBox::afficherSansAttente() {
    if (!isVisible())
        setWindowModality(Qt::NonModal);
    show();
    raise();
    activateWindow();
}

fBox::Fin fBox::afficherEtAttendre() {
    QPointer<fBox> moi(this);
    // A box shown without waiting is not modal; modality changes only while hidden.
    if (isVisible() && windowModality() != Qt::ApplicationModal)
        hide();
    setWindowModality(Qt::ApplicationModal);
    m_enAttente = true;
    Fin fin{tibBoxBas::BoutonChoisi, tibBoxBas::CaseCochee};
    QEventLoop boucle;
    connect(this, &fBox::terminee, &boucle, [&] {
        fin = {tibBoxBas::BoutonChoisi, tibBoxBas::CaseCochee};
        boucle.quit();
    });
    connect(this, &QObject::destroyed, &boucle, &QEventLoop::quit);
    show();
    raise();
    activateWindow();
    if (isVisible())
        boucle.exec(QEventLoop::DialogExec);
    if (moi)
        m_enAttente = false;
    return fin;
}

void fBox::attendreLaBoite() {
    while (s_boite && s_boite->m_enAttente && s_boite->isVisible()) {
        QEventLoop boucle;
        connect(s_boite, &fBox::terminee, &boucle, &QEventLoop::quit);
        connect(s_boite, &QObject::destroyed, &boucle, &QEventLoop::quit);
        boucle.exec();
    }
}

bool fBox::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress)
        return touche(static_cast<QKeyEvent*>(event));
    if (watched == m_lbl && event->type() == QEvent::MouseButtonRelease) {
        auto* souris = static_cast<QMouseEvent*>(event);
        if (souris->button() == Qt::LeftButton && m_lbl->isEnabled() && m_chk->isEnabled() &&
            m_lbl->rect().contains(souris->position().toPoint()))
            m_chk->toggle();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

bool fBox::touche(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_F1: {
        // Every button captioned "aide" matches; the last one wins.
        bool trouve = false;
        for (int k = 0; k < 3; ++k) {
            if (!m_cmd[k]->isHidden() && m_cmd[k]->text().toLower() == QStringLiteral("aide")) {
                tibBoxBas::BoutonChoisi = static_cast<int16_t>(k);
                trouve = true;
            }
        }
        if (trouve)
            hide();
        return true;
    }
    case Qt::Key_F4:
        // Alt+F4 is the system close command; under X11 the window manager may take it first
        // and send the close request itself, which ends the same way.
        if (event->modifiers() & Qt::AltModifier) {
            fermetureSysteme();
            return true;
        }
        return false;
    case Qt::Key_Escape:
        if (!m_cmd[1]->isHidden() && m_cmd[1]->isEnabled())
            m_cmd[1]->click();
        return true;
    default:
        return false;
    }
}

void fBox::keyPressEvent(QKeyEvent* event) {
    // Enter presses the default button, or the focused one (the dialog's own handling).
    QDialog::keyPressEvent(event);
}

void fBox::reject() {
    // Escape is handled by the key preview; the dialog's own cancel must not hide the box.
}

void fBox::fermetureSysteme() {
    tibBoxBas::BoutonChoisi = 2;
    close();
}

void fBox::closeEvent(QCloseEvent* event) {
    // A close from outside (the window manager's close command) counts as button 2; a close
    // from the program leaves the result alone. Either way the window is destroyed.
    if (event->spontaneous())
        tibBoxBas::BoutonChoisi = 2;
    event->accept();
    if (s_boite == this)
        s_boite = nullptr;
    deleteLater();
}

void fBox::showEvent(QShowEvent* event) {
    // Before the window is mapped: the window manager reads its frame then.
    platform::captionOnlyFrame(windowHandle());
    QDialog::showEvent(event);
    suivreCadre();
    activation();
}

void fBox::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    emit terminee();
}

void fBox::fenetreActiveChangee(QWindow* fenetre) {
    // Coming back from another window of the program counts as an activation; coming back
    // from another program does not.
    QWindow* moi = windowHandle();
    if (fenetre && fenetre == moi && m_fenetreActivePrecedente && m_fenetreActivePrecedente != moi)
        activation();
    m_fenetreActivePrecedente = fenetre;
}

void fBox::activation() {
    update();
    m_chk->setChecked(false);
    m_cmd[0]->setFocus(Qt::ActiveWindowFocusReason);
}

void fBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), couleurFond);
    bandes::peindre(painter, frameGeometry().width(), height());
}

fBox& boiteAvis() {
    if (!s_boite)
        s_boite = new fBox();
    return *s_boite;
}

fBox* fenetreAvis() {
    return s_boite;
}
