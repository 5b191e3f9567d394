// svg2png: renders an SVG picture to PNG files of given sizes, as the program draws it with
// Qt SVG, for a build that has no Qt SVG to draw with.
//
//   svg2png PICTURE.svg OUTDIR WxH...     writes OUTDIR/PICTURE-WxH.png for each size
//   svg2png --ico PICTURE.svg FILE.ico N...  writes one icon file with the square sizes N
#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

namespace {

QImage render(QSvgRenderer& svg, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    svg.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

int fail(const QString& message) {
    std::fprintf(stderr, "svg2png: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool ico = !args.isEmpty() && args.front() == QLatin1String("--ico");
    if (ico)
        args.removeFirst();
    if (args.size() < 3)
        return fail(QStringLiteral("usage: svg2png PICTURE.svg OUTDIR WxH... | --ico PICTURE.svg "
                                   "FILE.ico N..."));
    QSvgRenderer svg(args.at(0));
    if (!svg.isValid())
        return fail(args.at(0) + QStringLiteral(" is no SVG picture"));

    if (ico) {
        // An icon file of PNG images, one per size: a header, one entry per image, the images.
        QList<QByteArray> images;
        for (const QString& n : args.mid(2)) {
            const int side = n.toInt();
            if (side <= 0 || side > 256)
                return fail(n + QStringLiteral(" is no icon size (1 to 256)"));
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            render(svg, QSize(side, side)).save(&buffer, "png");
            images << png;
        }
        QByteArray out;
        QDataStream stream(&out, QIODevice::WriteOnly);
        stream.setByteOrder(QDataStream::LittleEndian);
        stream << quint16(0) << quint16(1) << quint16(images.size());
        quint32 offset = 6 + 16 * quint32(images.size());
        for (qsizetype i = 0; i < images.size(); ++i) {
            const int side = args.at(2 + i).toInt();
            stream << quint8(side == 256 ? 0 : side) << quint8(side == 256 ? 0 : side) << quint8(0)
                   << quint8(0) << quint16(1) << quint16(32) << quint32(images[i].size()) << offset;
            offset += quint32(images[i].size());
        }
        for (const QByteArray& png : images)
            out += png;
        QFile file(args.at(1));
        if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size())
            return fail(QStringLiteral("cannot write ") + args.at(1));
        return 0;
    }
    const QString base = QFileInfo(args.at(0)).completeBaseName();
    QDir().mkpath(args.at(1));
    for (const QString& size : args.mid(2)) {
        const QStringList wh = size.split(u'x');
        const QSize pixels(wh.value(0).toInt(), wh.value(1).toInt());
        if (wh.size() != 2 || pixels.isEmpty())
            return fail(size + QStringLiteral(" is no size WxH"));
        const QString out = QDir(args.at(1)).filePath(base + u'-' + size + QStringLiteral(".png"));
        if (!render(svg, pixels).save(out, "png"))
            return fail(QStringLiteral("cannot write ") + out);
    }
    return 0;
}
