// The information pane of the Center page: a web view that shows the page "InfoFile" names,
// the downloaded page in "Info\", or the program's own page served from its resources under
// "res:". Once the first page is up, the pane shows nothing else: web addresses, and the
// addresses of new windows, open in the default browser with "%lng" replaced.
// Without Qt WebEngine in the build the pane is a plain panel with a line of text.
#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

class QLabel;
class QWebEngineView;
class QWebEngineProfile;

namespace nvcenter {

class TInfoPage;

// Sets up what the web engine needs before the QApplication exists: the "res" scheme, shared
// GL contexts, and, for root (whom Chromium's sandbox refuses), no sandbox.
void PrepareInfoPane();
// Whether this build shows web pages.
bool InfoPaneHasWebEngine();

class TInfoPane : public QWidget {
    Q_OBJECT
public:
    explicit TInfoPane(QWidget* parent);
    ~TInfoPane() override;

    // Chooses the page again and loads it as a first page.
    void ShowChosenPage();
    // Loads an address as the first page (the mark is cleared first).
    void LoadFirstPage(const QUrl& url);
    void Retranslate();

    // The address the pane shows (empty before the first page or without web engine).
    QString Address() const;
    bool FirstPageLoaded() const;
    QWebEngineView* View() const { return view_; }

signals:
    // A page finished loading (ok false when it failed).
    void pageLoaded(bool ok);
    // Something was refused or failed; the same text went to the log.
    void problem(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Makes the web view (once); the pane's first paint, or the first page to load, asks for it.
    void StartEngine();

    bool startQueued_ = false;
    QWebEngineProfile* profile_ = nullptr;
    TInfoPage* page_ = nullptr;
    QWebEngineView* view_ = nullptr;
    QLabel* placeholder_ = nullptr;
};

}  // namespace nvcenter
