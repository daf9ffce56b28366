/*
 * Shows a web page in a panel of the Center page, or, in a build without Qt WebEngine, a bordered
 * label with one line of text. PrepareInfoPane must run before the QApplication exists. The pane
 * starts its engine on its first paint through a queued call, or earlier when a first page is
 * loaded, and loads the page that the settings and the info folder choose. TInfoPage lets
 * navigations through only as JudgeNavigation decides, and new windows get a short-lived
 * TNewWindowPage. Pages under "res:" come from the program's own HTML resources; for root,
 * TLocalOnly blocks other schemes and scripts are off.
 */
#include "center/app/info_pane.h"

#include <unistd.h>

#include <QLabel>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "center/logic/center_settings.h"
#include "center/logic/info_page.h"
#include "center/ui/ui_texts.h"
#include "common/log/log.h"
#include "common/settings/names.h"
#include "common/settings/settings.h"

#ifdef NV_WEBENGINE
#include <QBuffer>
#include <QPainter>
#include <QTimer>
#include <QCoreApplication>
#include <QMimeDatabase>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include "common/sys/resource.h"
#endif

namespace nvcenter {

#ifdef NV_WEBENGINE

namespace {

// Reads the /proc/self/exe link. On failure it logs and returns an empty path;
// std::filesystem::equivalent then reports an error and returns false, so every res: request is
// refused.
std::filesystem::path OwnProgram() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) nv::LogWarning("TInfoPane: the program's own path is unknown: " + ec.message());
    return self;
}

bool RunsAsRoot() { return ::geteuid() == 0; }

// Serves "res:" addresses from the running program's resources of type HTML. Another
// module's resources are refused: a page in the pane reaches only what the program carries.
class TResSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    TResSchemeHandler(QObject* parent, TInfoPane& pane) : QWebEngineUrlSchemeHandler(parent), pane_(pane) {}

    // Example: a path that parses to this program and a resource named "start.css" is read as an
    // RT_HTML resource and answered as text/css. A name with no known extension gets the default
    // MIME type and is answered as text/html. The module is compared as a file, not as a string,
    // so another spelling of the program's path still passes.
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const QString address = job->requestUrl().toString();
        const auto target = nv::ParseResPath(job->requestUrl().path().toStdString());
        if (!target) return Fail(job, "TInfoPane: " + address + " names no resource");
        std::error_code ec;
        if (!std::filesystem::equivalent(target->module, OwnProgram(), ec))
            return Fail(job, "TInfoPane: " + address + " names another program's resources; refused");
        nv::TFileResourceReader reader;
        std::string bytes;
        if (!reader.Open(win::ResourceId(target->resource), {}, win::RT_HTML) || !reader.Read(bytes))
            return Fail(job, "TInfoPane: " + address + " names no resource of the program");
        // Parented to the job, so the buffer is freed together with the job.
        auto* body = new QBuffer(job);
        body->setData(QByteArray::fromStdString(bytes));
        body->open(QIODevice::ReadOnly);
        const QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(target->resource),
                                                               QMimeDatabase::MatchExtension);
        job->reply(type.isDefault() ? QByteArray("text/html") : type.name().toUtf8(), body);
    }

private:
    // Every refusal ends the same way: a log warning, UrlNotFound for the engine, and the same
    // text through the pane's problem signal.
    void Fail(QWebEngineUrlRequestJob* job, const QString& text) {
        nv::LogWarning(text.toStdString());
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        emit pane_.problem(text);
    }
    TInfoPane& pane_;
};

// For root the renderer runs without Chromium's sandbox, so the pane takes nothing from the
// network: only the program's own and local pages.
class TLocalOnly : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    // Only res:, file: and data: pass; http, https and every other scheme are blocked, and each
    // block is logged.
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QString scheme = info.requestUrl().scheme();
        if (scheme == nv::kResScheme || scheme == "file" || scheme == "data") return;
        nv::LogInfo("TInfoPane: " + info.requestUrl().toString().toStdString() + " not fetched (the pane runs as root)");
        info.block(true);
    }
};

// Example: QUrl gives back "...?l=%25lng", and this is passed on as "...?l=%lng".
QString ExternalAddress(const QUrl& url) {
    // QUrl writes the stray "%" of "%lng" as "%25".
    return url.toString().replace("%25lng", "%lng");
}

// A page opened as a new window: its first address goes to the default browser, and the page
// goes away.
class TNewWindowPage : public QWebEnginePage {
public:
    TNewWindowPage(QWebEngineProfile* profile, TInfoPane& pane) : QWebEnginePage(profile, &pane), pane_(pane) {}

protected:
    // Judged as if the first page were loaded and this were a main frame. Either way the
    // navigation is refused and the page deletes itself, so nothing is ever shown in it.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (nv::JudgeNavigation(true, true, url.toString().toStdString()) == nv::PaneNavigation::OpenOutside) {
            nv::OpenAddress(ExternalAddress(url));
        } else {
            const QString text = "TInfoPane: new window for " + url.toString() + " refused";
            nv::LogInfo(text.toStdString());
            emit pane_.problem(text);
        }
        deleteLater();
        return false;
    }

private:
    TInfoPane& pane_;
};

}  // namespace

// The pane's page: loads the first page, then hands everything else to the default browser.
class TInfoPage : public QWebEnginePage {
public:
    // firstLoaded_ is set when any load finishes, failed or not, so every later navigation is
    // judged as coming after the first page.
    TInfoPage(QWebEngineProfile* profile, TInfoPane& pane) : QWebEnginePage(profile, &pane), pane_(pane) {
        connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
            firstLoaded_ = true;
            if (ok) nv::LogInfo("TInfoPane: page loaded " + url().toString().toStdString());
            if (!ok) {
                const QString text = "TInfoPane: " + url().toString() + " could not be shown";
                nv::LogWarning(text.toStdString());
                emit pane_.problem(text);
            }
            emit pane_.pageLoaded(ok);
        });
    }
    // The mark is cleared before load() so that JudgeNavigation treats the new address as the
    // first page.
    void LoadFirst(const QUrl& url) {
        firstLoaded_ = false;
        load(url);
    }
    bool FirstLoaded() const { return firstLoaded_; }

protected:
    // Refuse breaks out of the switch into the log line and problem signal below; Load and
    // OpenOutside return at once.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        switch (nv::JudgeNavigation(firstLoaded_, isMainFrame, url.toString().toStdString())) {
        case nv::PaneNavigation::Load: return true;
        case nv::PaneNavigation::OpenOutside: nv::OpenAddress(ExternalAddress(url)); return false;
        case nv::PaneNavigation::Refuse: break;
        }
        const QString text = "TInfoPane: navigation to " + url.toString() + " refused";
        nv::LogInfo(text.toStdString());
        emit pane_.problem(text);
        return false;
    }
    QWebEnginePage* createWindow(WebWindowType) override { return new TNewWindowPage(profile(), pane_); }

private:
    TInfoPane& pane_;
    bool firstLoaded_ = false;
};

// Runs before QApplication is constructed, which is when both the scheme registration and
// AA_ShareOpenGLContexts must be set. Path syntax gives res: addresses a path for
// TResSchemeHandler to parse.
void PrepareInfoPane() {
    QWebEngineUrlScheme scheme(nv::kResScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // A QTWEBENGINE_DISABLE_SANDBOX already in the environment is left as it is.
    if (RunsAsRoot() && std::getenv("QTWEBENGINE_DISABLE_SANDBOX") == nullptr) {
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        nv::LogInfo("TInfoPane: root runs the web engine without its sandbox; scripts and network are off");
    }
}

bool InfoPaneHasWebEngine() { return true; }

TInfoPane::TInfoPane(QWidget* parent) : QWidget(parent) {
    setObjectName("infoPane");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
}

// The zero-delay timer fires after this paint, so the window appears before the engine starts.
// startQueued_ stops later paints from queuing again, and the lambda checks page_ again because
// LoadFirstPage may have started the engine in between.
void TInfoPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xF4, 0xF8, 0xF2));
    painter.setPen(QColor(0xC9, 0xD6, 0xDA));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    // The web engine takes a while to start: the window paints first, the page follows.
    if (page_ == nullptr && !startQueued_) {
        startQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            if (page_ == nullptr) ShowChosenPage();
        });
    }
}

// Does nothing once a page exists, so both paint and LoadFirstPage may call it. The profile is
// parented to the pane, and the handler and interceptor to the profile. Plugins are off for every
// user; scripts and non-local requests are off only for root.
void TInfoPane::StartEngine() {
    if (page_ != nullptr) return;
    // Off the record: the pane keeps no cookies or cache on disk.
    profile_ = new QWebEngineProfile(this);
    profile_->installUrlSchemeHandler(nv::kResScheme, new TResSchemeHandler(profile_, *this));
    if (RunsAsRoot()) {
        profile_->setUrlRequestInterceptor(new TLocalOnly(profile_));
        profile_->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    }
    profile_->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    page_ = new TInfoPage(profile_, *this);
    view_ = new QWebEngineView(this);
    view_->setPage(page_);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    layout()->addWidget(view_);
    view_->show();
}

// delete does nothing on a null pointer, so a pane whose engine never started is destroyed the
// same way.
TInfoPane::~TInfoPane() {
    // The view and the page go before the profile they use.
    delete view_;
    delete page_;
    delete profile_;
}

// Rereads the settings on each call, so a changed InfoFile is used. A built-in choice is parsed as
// an address, such as a res: one; any other choice is a local file turned into a file: URL.
void TInfoPane::ShowChosenPage() {
    const nv::CenterSettings settings = nv::CenterSettings::Load();
    const nv::InfoPageChoice choice = nv::ChooseInfoPage(settings.infoFile, nv::InfoFolder(), OwnProgram());
    const QUrl url = choice.builtIn ? QUrl(QString::fromStdString(choice.address))
                                    : QUrl::fromLocalFile(QString::fromStdString(choice.file.string()));
    LoadFirstPage(url);
}

void TInfoPane::LoadFirstPage(const QUrl& url) {
    StartEngine();
    nv::LogInfo("TInfoPane: showing " + url.toString().toStdString());
    page_->LoadFirst(url);
}

void TInfoPane::Retranslate() {}

// Empty until StartEngine has made the page.
QString TInfoPane::Address() const { return page_ != nullptr ? page_->url().toString() : QString(); }

bool TInfoPane::FirstPageLoaded() const { return page_ != nullptr && page_->FirstLoaded(); }

#else  // without Qt WebEngine

class TInfoPage {};

void PrepareInfoPane() {}

bool InfoPaneHasWebEngine() { return false; }

// The label fills the pane with no margins. Its text comes from Retranslate, which is called last
// because it uses placeholder_.
TInfoPane::TInfoPane(QWidget* parent) : QWidget(parent) {
    setObjectName("infoPane");
    placeholder_ = new QLabel(this);
    placeholder_->setWordWrap(true);
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setStyleSheet("QLabel { background: #f4f8f2; border: 1px solid #c9d6da; color: #55705a; }");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(placeholder_);
    Retranslate();
}

TInfoPane::~TInfoPane() = default;

void TInfoPane::ShowChosenPage() {
    nv::LogInfo("TInfoPane: this build shows no web pages; the pane keeps its text");
}

void TInfoPane::LoadFirstPage(const QUrl&) {}

void TInfoPane::StartEngine() {}

void TInfoPane::paintEvent(QPaintEvent* event) { QWidget::paintEvent(event); }

void TInfoPane::Retranslate() { placeholder_->setText(nv::Tr("News and tips about Norvane appear here.")); }

QString TInfoPane::Address() const { return {}; }

bool TInfoPane::FirstPageLoaded() const { return false; }

#endif

}  // namespace nvcenter
