/*
 * Turns a picture path into a pixmap once per process and stores the result, found or not, in a
 * map keyed by the path as given. Get first tries the running program's RCDATA resource named by
 * ResourceNameOf, then falls back to LoadFromFile. The program's resources are opened lazily and
 * only once, through OpenSelfOnce, and every failure goes to the replaceable report function. The
 * free ICON and BITMAP loaders open the program afresh on each call and report through
 * DefaultReport rather than the cache's sink.
 */
#include "center/ui/pic_cache.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <QtGlobal>

#include <string>
#include <vector>

#include "common/log/log.h"
#include "common/sys/resource.h"
#include "platform/resource/resource_module.h"

namespace nv {
namespace {

// The default sink for reports: the text goes both to the product log as a warning and to Qt's
// message handler.
void DefaultReport(const std::string& text) {
    LogWarning(text);
    qWarning("%s", text.c_str());
}

// The bytes of a resource of the running program; empty when it is missing.
std::vector<uint8_t> ReadOwnResource(win::ResourceModule& self, const QString& name, uint16_t type) {
    std::vector<uint8_t> bytes;
    const win::ResourceEntry* entry = self.Find(win::ResourceId(name.toStdString()), win::ResourceId(type));
    // A missing entry leaves the vector empty, and a failed read clears whatever was partly
    // filled, so callers only test for emptiness.
    if (entry != nullptr && !self.Read(*entry, bytes)) bytes.clear();
    return bytes;
}

win::ResourceModule* OpenSelfOnce(std::unique_ptr<win::ResourceModule>& self, bool& opened,
                                  const std::function<void(const std::string&)>& report) {
    // The flag, not the pointer, records the attempt. After a failed open self_ is null but opened
    // stays true, so the open is never retried and its failure is reported only once.
    if (!opened) {
        opened = true;
        self = std::make_unique<win::ResourceModule>();
        if (!self->OpenSelf()) {
            report("TPicCache: the program's resources cannot be read: " + self->ErrorText());
            self.reset();
        }
    }
    return self.get();
}

}  // namespace

TPicCache& TPicCache::Instance() {
    static TPicCache cache;
    // The pictures go with the application object, not after it.
    static const bool registered = [] {
        // qAddPostRoutine runs when the QCoreApplication is destroyed, so the pixmaps are released
        // while the application object still exists. The static initialiser makes the registration
        // happen on the first Instance call only.
        qAddPostRoutine([] { TPicCache::Instance().Clear(); });
        return true;
    }();
    (void)registered;
    return cache;
}

TPicCache::TPicCache() : report_(DefaultReport) {}
TPicCache::~TPicCache() = default;

void TPicCache::SetReport(std::function<void(const std::string&)> report) {
    // An empty function restores DefaultReport, so report_ is never left empty; tests pass nullptr
    // to undo their own sink.
    report_ = report ? std::move(report) : std::function<void(const std::string&)>(DefaultReport);
}

void TPicCache::Report(const std::string& text) { report_(text); }

void TPicCache::Clear() { pictures_.clear(); }

QString TPicCache::ResourceNameOf(const QString& path) {
    QString name = path;
    // Trace for "a/b/Logo.Small.png": the slashes become backslashes and everything up to the last
    // one is dropped. A path without a backslash keeps all of its text, since lastIndexOf gives
    // -1. The dots then become underscores, giving "Logo_Small_png" and finally "LOGO_SMALL_PNG".
    name.replace('/', '\\');
    name = name.mid(name.lastIndexOf('\\') + 1);
    name.replace('.', '_');
    return name.toUpper();
}

QPixmap TPicCache::Get(const QString& path) {
    if (path.isEmpty()) return {};
    auto found = pictures_.find(path);
    // A hit returns the stored pixmap, including a stored null one, which is why a missing picture
    // is reported only once per path.
    if (found != pictures_.end()) return found->second;

    const QString resourceName = ResourceNameOf(path);
    QImage image = LoadFromResource(resourceName);
    if (image.isNull()) image = LoadFromFile(path);
    if (image.isNull()) {
        Report("TPicCache.Get: no picture \"" + path.toStdString() + "\" (neither resource " +
               resourceName.toStdString() + " nor a file); drawn without it");
    }
    QPixmap pixmap = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    // The null pixmap of a failed lookup is stored too. Different paths with the same file name
    // are separate keys, and each loads the same resource once.
    pictures_.emplace(path, pixmap);
    return pixmap;
}

QImage TPicCache::LoadFromResource(const QString& resourceName) {
    win::ResourceModule* self = OpenSelfOnce(self_, selfOpened_, report_);
    if (self == nullptr) return {};
    std::vector<uint8_t> bytes = ReadOwnResource(*self, resourceName, win::RT_RCDATA);
    if (bytes.empty()) return {};
    QImage image;
    if (!image.loadFromData(bytes.data(), static_cast<int>(bytes.size()))) {
        Report("TPicCache: resource " + resourceName.toStdString() + " is no JPEG or PNG picture");
        return {};
    }
    // JPEG pictures become 24-bit bitmaps; PNG ones keep their transparency.
    return image.hasAlphaChannel() ? image : image.convertToFormat(QImage::Format_RGB32);
}

QImage TPicCache::LoadFromFile(const QString& path) {
    // The path as given is tried first. For a path under kDevelopmentPrefix (matched ignoring
    // case), the remainder is tried next, and as a relative path it resolves against the working
    // folder.
    QStringList candidates{path};
    const QString prefix = QString::fromLatin1(kDevelopmentPrefix);
    if (path.startsWith(prefix, Qt::CaseInsensitive)) candidates << path.mid(prefix.size());
    for (const QString& candidate : candidates) {
        QString host = QString::fromStdString(ResourceHostPath(candidate.toStdString()));
        host.replace('\\', '/');
        // Missing files and directories are skipped silently. Only a file that exists but does not
        // decode is reported, and the next candidate is still tried after it.
        if (host.isEmpty() || !QFileInfo(host).isFile()) continue;
        QImage image(host);
        if (!image.isNull()) return image;
        Report("TPicCache: file " + host.toStdString() + " is no picture");
    }
    return {};
}

namespace {
QImage LoadImageResource(const QString& name, uint16_t type, const char* operation) {
    // Unlike the cache, this opens the program's resources anew on each call. It reports through
    // DefaultReport, so TPicCache::SetReport does not catch these messages.
    win::ResourceModule self;
    std::vector<uint8_t> bytes;
    // A failed open leaves bytes empty and is reported the same way as a missing resource.
    if (self.OpenSelf()) bytes = ReadOwnResource(self, name, type);
    QImage image;
    if (bytes.empty() || !image.loadFromData(bytes.data(), static_cast<int>(bytes.size()))) {
        DefaultReport(std::string(operation) + ": no picture " + name.toStdString() + " in the program");
        return {};
    }
    return image;
}
}  // namespace

QIcon LoadIconResource(const QString& name) {
    const QImage image = LoadImageResource(name, win::RT_ICON, "LoadIconResource");
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

QImage LoadBitmapResource(const QString& name) { return LoadImageResource(name, win::RT_BITMAP, "LoadBitmapResource"); }

}  // namespace nv
