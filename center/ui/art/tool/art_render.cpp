// Renders one of our SVG pictures into the form a program embeds: PNG (with alpha), JPEG
// (on a background colour), BMP (24-bit, for masks) or ICO. Run by the build:
//     nv_art_render IN.svg OUT.(png|jpg|bmp|ico) WIDTHxHEIGHT [BACKGROUND]
// BACKGROUND is a colour name or #rrggbb; JPEG and BMP default to white.
#include <QColor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

namespace {

int Fail(const QString& text) {
    std::fprintf(stderr, "nv_art_render: %s\n", qPrintable(text));
    return 1;
}

bool ParseSize(const QString& text, QSize& size) {
    const QStringList parts = text.split('x');
    if (parts.size() != 2) return false;
    bool okW = false, okH = false;
    size = QSize(parts[0].toInt(&okW), parts[1].toInt(&okH));
    return okW && okH && size.width() > 0 && size.height() > 0 && size.width() <= 4096 && size.height() <= 4096;
}

}  // namespace

int main(int argc, char** argv) {
    // No display is needed: the offscreen platform gives the fonts and the painter.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 4 || argc > 5) return Fail("usage: nv_art_render IN.svg OUT WIDTHxHEIGHT [BACKGROUND]");
    const QString in = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    QSize size;
    if (!ParseSize(QString::fromLatin1(argv[3]), size)) return Fail("bad size " + QString::fromLatin1(argv[3]));

    QSvgRenderer svg(in);
    if (!svg.isValid()) return Fail("cannot read " + in);

    const QString format = QFileInfo(out).suffix().toLower();
    const bool opaque = format == "jpg" || format == "jpeg" || format == "bmp";
    QColor background(argc == 5 ? QString::fromLatin1(argv[4]) : QString(opaque ? "white" : "transparent"));
    if (!background.isValid()) return Fail("bad colour " + QString::fromLatin1(argv[4]));

    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    if (opaque) image = image.convertToFormat(QImage::Format_RGB888);
    const int quality = format == "jpg" || format == "jpeg" ? 95 : -1;
    if (!image.save(out, format.toLatin1().constData(), quality)) return Fail("cannot write " + out);
    return 0;
}
