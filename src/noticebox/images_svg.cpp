/*
 * Renders the SVG resources with Qt SVG each time a pixmap is requested.
 */
#include "images.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

namespace images {

QPixmap pixmap(const QString& chemin, QSize taille) {
    QSvgRenderer rendu(chemin);
    if (!rendu.isValid())
        return {};
    const qreal ratio = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                            ? qGuiApp->devicePixelRatio()
                            : 1.0;
    QPixmap image(taille * ratio);
    image.setDevicePixelRatio(ratio);
    // A new pixmap's pixels are undefined, and rendering covers only the drawn shapes.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // The painter works in device-independent units here, hence taille without the ratio.
    rendu.render(&painter, QRectF(QPointF(0, 0), QSizeF(taille)));
    return image;
}

QIcon iconeFenetre() {
    return QIcon(icone);
}

} // namespace images
