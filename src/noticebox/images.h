#pragma once

#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

// The program's pictures, compiled into the noticebox library as Qt resources: the SVG files
// drawn with Qt SVG (images_svg.cpp), or where there is no Qt SVG (the Windows build) PNG
// renderings of them made at build time (images_png.cpp). Both are named by the SVG paths.
namespace images {

inline const QString image1 = QStringLiteral(":/images/image1.svg"); // the emblem, 60 x 61
inline const QString image2 = QStringLiteral(":/images/image2.svg"); // connection settings, 62 x 61
inline const QString usb = QStringLiteral(":/images/usb.svg");       // USB key, shown 48 x 48
inline const QString pointeur = QStringLiteral(":/images/pointeur.svg"); // hand, 32 x 32
inline const QString icone = QStringLiteral(":/images/majkrv.svg");      // window icon

// Number of pictures in the notice box's icon store (slots 1 to 13).
constexpr int nombreIcones = 13;
// Resource path of an icon slot, or an empty text for a slot outside 1..13.
QString cheminIcone(int slot);

// The picture rendered at the given size in device-independent pixels (sharp on high-dpi
// screens). A null pixmap when the resource is missing.
QPixmap pixmap(const QString& chemin, QSize taille);

// The hand pointer, its hotspot at the fingertip.
QCursor curseurMain();

// The program's window icon.
QIcon iconeFenetre();

} // namespace images
