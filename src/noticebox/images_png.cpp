// The pictures without Qt SVG: each one was rendered at build time, by the same drawing as
// images_svg.cpp, to "NAME-WxH.png" beside its SVG name, at the sizes the program shows it in
// and twice those.
#include "images.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>

namespace images {

namespace {

struct Rendus {
    QDir dossier;
    QStringList noms; // "NAME-WxH.png"
};

Rendus rendus(const QString& chemin) {
    const QFileInfo svg(chemin);
    Rendus r{QDir(svg.path()), {}};
    r.noms = r.dossier.entryList({svg.completeBaseName() + QStringLiteral("-*.png")}, QDir::Files);
    return r;
}

QSize tailleDe(const QString& nom) {
    const QString wh = nom.section(u'-', -1).chopped(4); // "WxH"
    return QSize(wh.section(u'x', 0, 0).toInt(), wh.section(u'x', 1, 1).toInt());
}

} // namespace

QPixmap pixmap(const QString& chemin, QSize taille) {
    const qreal ratio = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                            ? qGuiApp->devicePixelRatio()
                            : 1.0;
    const QSize voulue = taille * ratio;
    const Rendus r = rendus(chemin);
    if (r.noms.isEmpty() || voulue.isEmpty())
        return {};
    // The rendering of exactly that size, else the smallest larger one, else the largest.
    QString choisi;
    for (const QString& nom : r.noms) {
        const QSize s = tailleDe(nom);
        const bool couvre = s.width() >= voulue.width() && s.height() >= voulue.height();
        if (s == voulue) {
            choisi = nom;
            break;
        }
        const QSize c = choisi.isEmpty() ? QSize() : tailleDe(choisi);
        const bool cCouvre = c.width() >= voulue.width() && c.height() >= voulue.height();
        if (choisi.isEmpty() || (couvre && (!cCouvre || s.width() < c.width())) ||
            (!couvre && !cCouvre && s.width() > c.width()))
            choisi = nom;
    }
    QImage image(r.dossier.filePath(choisi));
    if (image.isNull())
        return {};
    if (image.size() != voulue)
        image = image.scaled(voulue, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPixmap resultat = QPixmap::fromImage(image);
    resultat.setDevicePixelRatio(ratio);
    return resultat;
}

QIcon iconeFenetre() {
    QIcon icone;
    const Rendus r = rendus(images::icone);
    for (const QString& nom : r.noms)
        icone.addFile(r.dossier.filePath(nom), tailleDe(nom));
    return icone;
}

} // namespace images
