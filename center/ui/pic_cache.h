// TPicCache: the pictures of the windows, one cache per process, used on the GUI thread.
// A picture is named by a path ("Pics\header_green.jpg"). A new path becomes a resource
// name: its file name with every "." replaced by "_" (slashes count as backslashes,
// letter case is ignored). An RCDATA resource of that name in the running program holds the
// picture (JPEG or PNG). Otherwise the path may name a file: as given (a drive path or a host
// path), or after removing the development-folder prefix kDevelopmentPrefix. A path that
// gives neither leaves the state without a picture: the cache logs it once and returns a
// null pixmap, and a picture button then paints its clear colour.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace win {
class ResourceModule;
}

namespace nv {

class TPicCache {
public:
    // Window definitions written on a developer's machine name their pictures below this
    // folder; the part after it is tried relative to the working folder.
    static constexpr const char* kDevelopmentPrefix = "C:\\Dev\\Norvane\\";

    static TPicCache& Instance();
    ~TPicCache();

    // The picture of a path; a null pixmap when there is none (logged once per path).
    QPixmap Get(const QString& path);
    bool Has(const QString& path) { return !Get(path).isNull(); }
    // Forgets every loaded picture (tests; a program never needs it).
    void Clear();
    // Where a missing or broken picture is reported; by default the product's log (warning)
    // and Qt's message handler.
    void SetReport(std::function<void(const std::string&)> report);

    // "Pics\header_green.jpg" -> "HEADER_GREEN_JPG".
    static QString ResourceNameOf(const QString& path);

private:
    TPicCache();
    QImage LoadFromResource(const QString& resourceName);
    QImage LoadFromFile(const QString& path);
    void Report(const std::string& text);

    std::map<QString, QPixmap> pictures_;  // by path as given; null when missing
    std::unique_ptr<win::ResourceModule> self_;
    bool selfOpened_ = false;
    std::function<void(const std::string&)> report_;
};

// An ICON resource of the running program (the tray icons TRAY_ICON, TRAY_WARN, TRAY_DIS,
// TRAY_ERR); a null icon, logged, when it is missing.
QIcon LoadIconResource(const QString& name);
// A BITMAP resource of the running program (HCLOGO_MASK); a null image, logged, when missing.
QImage LoadBitmapResource(const QString& name);

}  // namespace nv
