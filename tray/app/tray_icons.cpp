/*
 * Turns a picture name into the tray icon. The first request for a name reads the icon resource of
 * that name and decodes it. When reading or decoding fails, it logs a warning and draws a plain
 * shield coloured by the name. Either result is cached by name, so each name is read, and any
 * failure logged, once for the life of the program.
 */
#include "tray/app/tray_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <map>

#include "common/log/log.h"
#include "common/sys/resource.h"

namespace nvtray {
namespace {

// A plain shield in the state's colour, for a picture that cannot be read.
QIcon DrawnIcon(const std::string& name) {
    // Any name other than the three below, "TRAY_ICON" among them, keeps this first colour.
    QColor colour(0x4C, 0xA8, 0x3C);
    if (name == "TRAY_WARN") colour = QColor(0xE8, 0xA0, 0x10);
    if (name == "TRAY_DIS") colour = QColor(0x90, 0x90, 0x90);
    if (name == "TRAY_ERR") colour = QColor(0xD0, 0x20, 0x20);
    QPixmap pixmap(32, 32);
    // A transparent fill leaves the corners around the shield clear on any taskbar colour.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shield;
    shield.moveTo(16, 2);
    shield.lineTo(29, 7);
    shield.cubicTo(29, 20, 23, 27, 16, 30);
    shield.cubicTo(9, 27, 3, 20, 3, 7);
    shield.closeSubpath();
    painter.fillPath(shield, colour);
    painter.setPen(QPen(Qt::white, 2));
    painter.drawPath(shield);
    return QIcon(pixmap);
}

}  // namespace

QIcon TrayIcon(const std::string& name) {
    static std::map<std::string, QIcon> cache;  // GUI thread only
    if (auto found = cache.find(name); found != cache.end()) return found->second;
    QIcon icon;
    nv::TFileResourceReader reader;
    std::string bytes;
    QPixmap pixmap;
    if (reader.Open(win::ResourceId(name), {}, win::RT_ICON) && reader.Read(bytes) &&
        pixmap.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<uint>(bytes.size()))) {
        icon = QIcon(pixmap);
    } else {
        nv::LogWarning("TrayIcon: the picture " + name + " is missing or broken; a plain one is drawn");
        icon = DrawnIcon(name);
    }
    // A drawn fallback is cached too, so a broken resource is not read again.
    cache[name] = icon;
    return icon;
}

}  // namespace nvtray
