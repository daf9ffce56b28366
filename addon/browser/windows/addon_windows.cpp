/*
 * Builds the add-on's Qt windows (the information balloon, the navigation warning, the question
 * windows, the rating form, the thank-you balloon, the update window and the grey overlay) from
 * models made by the Make* functions, and wires their links and buttons to caller hooks.
 * MrgWindows keeps each live window in State under a WindowId; Add makes every window delete
 * itself on close and drop its entry when destroyed. Answers go to caller callbacks, mostly
 * through Once so each is reported at most once whichever way the window ends. InfoCheckEnded and
 * WarningCheckEnded reach an open window through its stored checkEnded, guarded so a result
 * arriving after close does nothing. Close runs the entry's abandon hook before deleting the
 * window.
 */
#include "addon/browser/windows/addon_windows.h"

#include <QCheckBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QPainterPath>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <map>

#include "addon/browser/windows/forms.h"
#include "addon/engine/domain/categories.h"
#include "center/ui/pic_cache.h"
#include "center/ui/window_behaviour.h"

namespace mrg {
namespace {

// Period of the info balloon's cursor watch and of the update window's poll.
constexpr int kLoopMs = 10;
// How often a following balloon re-reads its button's position.
constexpr int kFollowMs = 300;
constexpr int kInfoW = 289, kInfoH = 272;
constexpr int kWarningW = 441, kWarningH = 347;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The coloured band at the top of every background picture: 34 of its 280 rows.
int BandHeight(int windowHeight) { return windowHeight * 34 / 280; }

// The title row inside the band: a fixed height, so the text below starts under the band.
QHBoxLayout* BandRow(QVBoxLayout* box, QWidget* parent, int windowHeight) {
    auto* band = new QWidget(parent);
    band->setFixedHeight(BandHeight(windowHeight));
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(0, 0, 0, 0);
    box->addWidget(band);
    return row;
}

BRect ToB(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// Falls back to the primary screen when no screen contains the point, and to a fixed 1024x768 area
// when there is no screen at all.
BRect WorkAreaAt(BPoint p) {
    QScreen* screen = QGuiApplication::screenAt(QPoint(p.x, p.y));
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? ToB(screen->availableGeometry()) : BRect{0, 0, 1024, 768};
}

QLabel* Text(QWidget* parent, const std::string& text, const char* name, const char* style = "") {
    auto* label = new QLabel(Q(text), parent);
    // Plain text, so model strings are never read as HTML.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setObjectName(name);
    label->setStyleSheet(style);
    return label;
}

QPushButton* Button(QWidget* parent, const std::string& text, const char* name, const std::string& tooltip = {}) {
    auto* button = new QPushButton(Q(text), parent);
    button->setObjectName(name);
    button->setToolTip(Q(tooltip));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        "QPushButton { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #dfe6ee);"
        " border: 1px solid #7d8da0; border-radius: 4px; padding: 3px 10px; font-weight: bold; color: #23324a; }"
        "QPushButton:hover { border-color: #2f67b0; } QPushButton:disabled { color: #9aa3ad; }");
    return button;
}

QPushButton* CloseButton(QWidget* parent) {
    auto* button = new QPushButton("X", parent);
    button->setObjectName("close");
    button->setFixedSize(18, 18);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet("QPushButton { border: 1px solid #5a6168; border-radius: 3px; background: #ffffff;"
                          " font-weight: bold; font-size: 9px; } QPushButton:hover { background: #f2d0cc; }");
    return button;
}

// Without a URL the line is plain text; with one it is a link that opens the page through env,
// which is captured by reference and must outlive the label.
QWidget* Advisory(QWidget* parent, const AdvisoryLine& line, const WindowEnv& env) {
    if (line.url.empty()) return Text(parent, line.text, "advisory", "font-family: Tahoma; font-size: 8pt;");
    auto* label = LinkLabel(parent, line.text, [&env, url = line.url] {
        if (env.openPage) env.openPage(url);
    });
    label->setObjectName("advisory");
    return label;
}

// The text takes the spare width, and the category icons line up after it on the right.
QWidget* CategoryRow(QWidget* parent, const std::string& line, const std::vector<std::string>& icons) {
    auto* row = new QWidget(parent);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(Text(row, line, "categoryLine", "font-size: 8pt;"), 1);
    for (const auto& icon : icons) box->addWidget(PictureLabel(row, Q(icon)));
    return row;
}

// Calls an answer callback at most once, whichever way the window ends.
template <typename T>
struct Once {
    std::function<void(T)> call;
    bool done = false;
    void operator()(T value) {
        if (done) return;
        done = true;
        if (call) call(value);
    }
};

}  // namespace

// Tracks every window made by MrgWindows: next starts at 1 so no window gets id 0, and open is
// ordered by id.
struct MrgWindows::State {
    WindowEnv env;
    WindowId next = 1;
    // window is a QPointer, so it turns null once Qt deletes the widget; kind and text are what
    // Describe reports.
    struct Open {
        QPointer<QWidget> window;
        std::string kind, text;
        std::function<void()> abandon;  // reports the "no answer" value
        std::function<void(size_t, const std::optional<MDomainDataC>&)> checkEnded;
    };
    std::map<WindowId, Open> open;

    // WA_DeleteOnClose makes any close delete the widget, and the destroyed connection then erases
    // the entry, so open never keeps a dead window for long.
    WindowId Add(QWidget* window, std::string kind, std::string text, std::function<void()> abandon = {}) {
        const WindowId id = next++;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setProperty("mrgWindowKind", Q(kind));
        open[id] = {window, std::move(kind), std::move(text), std::move(abandon), {}};
        QObject::connect(window, &QObject::destroyed, [this, id] { open.erase(id); });
        return id;
    }
};

namespace {

// ---- Information window ----
class InfoForm : public TArrowForm {
public:
    // The main result's index is found by matching domain and colour in the ordered list; it stays
    // 0 when nothing matches. When the first ordered result needs an online check, every result is
    // marked as checking.
    InfoForm(const WindowEnv& env, const InfoRequest& request, InfoHooks hooks)
        : TArrowForm(kInfoW, kInfoH), env_(env), hooks_(std::move(hooks)) {
        setObjectName("TInfoForm");
        ordered_ = OrderInfoResults(request.main, request.subFrames);
        for (size_t i = 0; i < ordered_.size(); ++i) {
            if (ordered_[i].domain == request.main.domain && ordered_[i].colour == request.main.colour) {
                main_ = i;
                break;
            }
        }
        if (NeedsOnlineCheck(ordered_[0])) {
            for (auto& r : ordered_) r.checkRunning = true;
        }
        // Replaces the 1500 ms default before the cursor watch starts.
        timeoutMs_ = InfoTimeoutMs(request.main.displayFlags, request.infoTimeoutMs, request.toolbarTimeoutMs);
        Build();
        PlaceBy(request);
        lastInside_.start();
        connect(&loop_, &QTimer::timeout, this, [this] { WatchCursor(); });
        loop_.start(kLoopMs);
    }
    // Reports closing however the balloon ends, including deletion from MrgWindows::Close.
    ~InfoForm() override {
        if (hooks_.closed) hooks_.closed();
    }
    // An out-of-range index is ignored; a listed answer overwrites that result and turns it red,
    // and the balloon rebuilds only when that result is the one shown.
    void CheckEnded(size_t index, const std::optional<MDomainDataC>& listed) {
        if (index >= ordered_.size()) return;
        ordered_[index].checkRunning = false;
        if (listed) {
            ordered_[index].Assign(*listed);
            ordered_[index].colour = kRed;
        }
        if (index == shown_) Build();
    }
    std::string MainText() const { return model_.sentence; }
    const InfoWindowModel& Model() const { return model_; }

private:
    // Rebuilds the whole content from a fresh model: the old layout and every child of the content
    // widget are deleted first, so nothing from the previous result remains.
    void Build() {
        model_ = MakeInfoModel(ordered_, shown_, main_, env_.pages, env_.tr);
        SetBackground(Q(model_.background));
        delete Content()->layout();
        for (QObject* child : Content()->children()) delete child;
        auto* box = new QVBoxLayout(Content());
        box->setContentsMargins(10, 6, 8, 8);
        box->setSpacing(4);
        auto* head = new QHBoxLayout;
        auto* shield = PictureLabel(Content(), "SHIELD_" + Q(ColourWord(model_.colour)).toUpper());
        auto* domain = new QLabel(Content());
        domain->setObjectName("domain");
        domain->setTextFormat(Qt::PlainText);
        domain->setStyleSheet("font-weight: bold; color: #ffffff; font-size: 10pt;");
        // Long domains are cut with an ellipsis at 226 pixels; the tooltip keeps the full name.
        domain->setText(domain->fontMetrics().elidedText(Q(model_.domain), Qt::ElideRight, 226));
        domain->setToolTip(Q(model_.domain));
        auto* close = CloseButton(Content());
        connect(close, &QPushButton::clicked, this, &QWidget::close);
        head->addWidget(shield);
        head->addWidget(domain, 1);
        head->addWidget(close);
        box->addLayout(head);
        if (!model_.embeddedLine.empty()) {
            auto* embedded = Text(Content(), model_.embeddedLine, "embedded", "font-size: 8pt;");
            embedded->setToolTip(Q(model_.embeddedTooltip));
            box->addWidget(embedded);
        }
        if (model_.checking && !model_.hourglass.empty()) box->addWidget(PictureLabel(Content(), Q(model_.hourglass)));
        auto* sentence = Text(Content(), model_.sentence, "sentence", "font-weight: bold; font-size: 9pt;");
        sentence->setToolTip(Q(model_.sentenceTooltip));
        box->addWidget(sentence);
        if (model_.advisory.visible) box->addWidget(Advisory(Content(), model_.advisory, env_));
        if (!model_.categoryLine.empty()) box->addWidget(CategoryRow(Content(), model_.categoryLine, model_.categoryIcons));
        if (!model_.note.empty()) box->addWidget(Text(Content(), model_.note, "note", "font-size: 8pt; color: #334;"));
        // Each link copies its URL, so it stays valid after the model is rebuilt.
        auto open = [this](std::string url) {
            return [this, url] {
                if (env_.openPage) env_.openPage(url);
            };
        };
        if (model_.showDetailedReport) box->addWidget(LinkLabel(Content(), model_.detailedReport.text, open(model_.detailedReport.url)));
        box->addWidget(LinkLabel(Content(), model_.rateSite.text, [this] {
            if (hooks_.rate) hooks_.rate(ordered_[shown_]);
        }));
        box->addWidget(LinkLabel(Content(), model_.whatsThis.text, open(model_.whatsThis.url)));
        if (!model_.next.text.empty()) {
            auto* row = new QHBoxLayout;
            row->addWidget(PictureLabel(Content(), "STAR_BMP"));
            // Cycles through the results: with 3 results, shown 2 becomes 0. The rebuild is
            // deferred with a zero-delay timer because Build deletes this very link while its
            // click is being handled.
            auto* next = LinkLabel(Content(), model_.next.text, [this] {
                shown_ = (shown_ + 1) % ordered_.size();
                QTimer::singleShot(0, this, [this] { Build(); });
            });
            next->setObjectName("next");
            row->addWidget(next, 1);
            box->addLayout(row);
        }
        auto* panel = new TDomInfoPanel(Content(), env_.tr, hooks_.whois);
        panel->SetDomain(ordered_[shown_].domain);
        box->addWidget(panel);
        box->addStretch(1);
        Content()->show();
    }
    // The point comes from the main result, the two flag tests go into the request, and the switch
    // picks the placement from the flags.
    void PlaceBy(const InfoRequest& request) {
        const int flags = request.main.displayFlags;
        const BPoint point{request.main.posX, request.main.posY};
        PlacementRequest r{point, kInfoW, kInfoH, WorkAreaAt(point), (flags & kPreferPointerTop) != 0,
                           (flags & kUseCursorWhenNoPointer) != 0, request.cursor};
        // Only the low 16 bits, without those in 0x7000, choose the mode; an unmatched value
        // centres the balloon in the work area under the point, so a 1920x1080 area at 0,0 places
        // it at (815, 404).
        switch (flags & ~0x7000 & 0xFFFF) {
            case kShowAtCursor:
                r.anchor = request.cursor;
                r.workArea = WorkAreaAt(request.cursor);
                Place(PlaceInfoBalloon(r));
                return;
            case kShowFromButton:
                // Exact mode puts the top-left corner on the point with no pointer and no fitting
                // to the screen.
                if (flags & kShowExactly) {
                    Place({PointerKind::None, {point.x, point.y, kInfoW, kInfoH}});
                    return;
                }
                Place(PlaceInfoBalloon(r));
                return;
            case kShowFromShield: Place(PlaceInfoBalloon(r)); return;
            default: {
                const BRect area = WorkAreaAt(point);
                Place({PointerKind::None,
                       {area.x + (area.w - kInfoW) / 2, area.y + (area.h - kInfoH) / 2, kInfoW, kInfoH}});
            }
        }
    }
    // Runs every kLoopMs: while the cursor is inside the hover area the timer restarts, and once
    // it has been outside for longer than timeoutMs_ the balloon closes.
    void WatchCursor() {
        const QPoint at = QCursor::pos();
        if (HoverArea(Placement()).Contains(BPoint{at.x(), at.y()})) {
            lastInside_.restart();
        } else if (lastInside_.elapsed() > timeoutMs_) {
            close();
        }
    }

    const WindowEnv& env_;
    InfoHooks hooks_;
    std::vector<MDomainDataC> ordered_;
    size_t main_ = 0, shown_ = 0;
    InfoWindowModel model_;
    int timeoutMs_ = 1500;
    QElapsedTimer lastInside_;
    QTimer loop_;
};

// ---- Warning window ----
class NavigForm : public QWidget {
public:
    // Centred over the owner rectangle unless there is no owner or kCentreWarning is set, which
    // centres it on the screen instead.
    NavigForm(const WindowEnv& env, const WarningRequest& request, WarningHooks hooks)
        : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint), env_(env), request_(request), hooks_(std::move(hooks)) {
        setObjectName("TNavigForm");
        setWindowTitle("Morrigal");
        setFixedSize(kWarningW, kWarningH);
        done_.call = hooks_.done;
        checking_ = NeedsOnlineCheck(request.result);
        Build();
        if (request.owner && !(request.result.displayFlags & kCentreWarning)) {
            const BRect& o = *request.owner;
            // Clamped to at least 1: an owner at x = -300 with width 400 gives -300 + (400-441)/2
            // = -320, so x becomes 1.
            move(std::max(1, o.x + (o.w - kWarningW) / 2), std::max(1, o.y + (o.h - kWarningH) / 2));
        } else {
            nv::CenterOn(this, nullptr);
        }
    }
    // Any close that did not answer reports DontGo; Once drops it when a button or Abandon already
    // answered.
    ~NavigForm() override { Answer(WarningAnswer::DontGo); }
    // Marks the answer given before reporting None, so the destructor's DontGo that follows from
    // Close is dropped.
    void Abandon() {
        done_.done = true;
        if (done_.call) done_.call({WarningAnswer::None, false});
    }
    // A listed answer replaces the result before the rebuild; with no answer only the hourglass
    // goes away.
    void CheckEnded(const std::optional<MDomainDataC>& listed) {
        checking_ = false;
        if (listed) request_.result.Assign(*listed);
        Build();
    }
    std::string MainText() const { return model_.mainText; }

protected:
    // Paints white first so a missing background picture leaves a white window instead of garbage.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        const QPixmap back = nv::TPicCache::Instance().Get(Q(model_.background));
        if (!back.isNull()) painter.drawPixmap(rect(), back);
    }

private:
    // The remember flag is false when the check box does not exist yet.
    void Answer(WarningAnswer answer) { done_({answer, remember_ && remember_->isChecked()}); }
    void Build() {
        model_ = MakeWarningModel(request_.result, request_.pageDomain, env_.pages, env_.tr);
        // Read before the widgets are deleted so the user's tick survives a rebuild; remember_ is
        // a QPointer and is null after the deletion until it is recreated below.
        const bool remembered = remember_ && remember_->isChecked();
        delete layout();
        // Only widget children are deleted, because the layout was deleted just above.
        for (QObject* child : children()) {
            if (child->isWidgetType()) delete child;
        }
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(16, 6, 16, 12);
        box->setSpacing(6);
        auto* head = new QHBoxLayout;
        head->addWidget(PictureLabel(this, model_.colour == kRed ? "SHIELD_RED" : "SHIELD_YELLOW"));
        auto* domain = new QLabel(this);
        domain->setObjectName("domain");
        domain->setTextFormat(Qt::PlainText);
        domain->setStyleSheet("font-weight: bold; color: #ffffff; font-size: 11pt;");
        domain->setText(domain->fontMetrics().elidedText(Q(model_.domain), Qt::ElideRight, 350));
        domain->setToolTip(Q(model_.domain));
        head->addWidget(domain, 1);
        if (checking_) head->addWidget(PictureLabel(this, Q(model_.hourglass)));
        box->addLayout(head);
        box->addSpacing(6);
        auto* text = Text(this, model_.mainText, "mainText", "font-weight: bold; font-size: 10pt;");
        text->setFixedWidth(400);
        text->setMinimumHeight(30);
        box->addWidget(text);
        box->addWidget(Advisory(this, model_.advisory, env_));
        box->addWidget(CategoryRow(this, model_.categoryLine, model_.categoryIcons));
        auto* panel = new TDomInfoPanel(this, env_.tr, hooks_.whois);
        panel->SetDomain(request_.result.domain);
        box->addWidget(panel);
        box->addStretch(1);
        auto* buttons = new QHBoxLayout;
        auto* leave = Button(this, model_.leave.text, "leave", model_.leave.tooltip);
        auto* more = Button(this, model_.moreInfo.text, "moreInfo", model_.moreInfo.tooltip);
        auto* enter = Button(this, model_.enter.text, "enter", model_.enter.tooltip);
        connect(leave, &QPushButton::clicked, this, [this] {
            Answer(WarningAnswer::DontGo);
            close();
        });
        connect(enter, &QPushButton::clicked, this, [this] {
            Answer(WarningAnswer::Enter);
            close();
        });
        connect(more, &QPushButton::clicked, this, [this] {
            if (env_.openPage) env_.openPage(model_.moreInfoPage.url);
        });
        buttons->addWidget(leave);
        buttons->addWidget(more);
        buttons->addWidget(enter);
        box->addLayout(buttons);
        remember_ = new QCheckBox(Q(model_.remember), this);
        remember_->setObjectName("remember");
        remember_->setChecked(remembered);
        box->addWidget(remember_);
        auto* rateRow = new QHBoxLayout;
        auto* disagree = Text(this, model_.disagree, "disagree", "font-size: 8pt;");
        disagree->setWordWrap(false);
        rateRow->addWidget(disagree);
        auto* rate = LinkLabel(this, model_.rateSite.text, [this] { Rate(); });
        rate->setObjectName("rate");
        rateRow->addWidget(rate, 1);
        box->addLayout(rateRow);
        update();
    }
    // The rating window may answer after this form has closed, so the callback holds a QPointer
    // and does nothing once the form is gone.
    void Rate() {
        if (!hooks_.rate) return;
        QPointer<NavigForm> self(this);
        hooks_.rate(request_.result, [self](uint8_t colour) {
            if (!self) return;
            const WarningDecision next = AfterRating({WarningAnswer::None, self->remember_->isChecked()}, colour);
            // When the rating leads to entering, remember is cleared first so the site is entered
            // without being remembered.
            if (next.answer == WarningAnswer::Enter) {
                self->remember_->setChecked(false);
                self->Answer(WarningAnswer::Enter);
                self->close();
            }
        });
    }

    const WindowEnv& env_;
    WarningRequest request_;
    WarningHooks hooks_;
    Once<WarningDecision> done_;
    WarningWindowModel model_;
    QPointer<QCheckBox> remember_;
    bool checking_ = false;
};

// ---- Question windows: enable rating, search classification, all-search ----
void FillQuestion(QWidget* content, int height, const QuestionModel& m, const WindowEnv& env,
                  std::shared_ptr<Once<QuestionAnswer>> answer, QWidget* window) {
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(12, 0, 12, 12);
    auto* head = BandRow(box, content, height);
    head->addWidget(PictureLabel(content, "THANKYOU_SHIELD_GREEN"));
    auto* title = Text(content, m.lines.front(), "title", "font-weight: bold; color: #ffffff; font-size: 9pt;");
    title->setWordWrap(false);
    head->addWidget(title, 1);
    auto* close = CloseButton(content);
    QObject::connect(close, &QPushButton::clicked, window, &QWidget::close);
    head->addWidget(close);
    box->addSpacing(8);
    for (size_t i = 1; i < m.lines.size(); ++i) box->addWidget(Text(content, m.lines[i], "line", "font-size: 9pt;"));
    auto open = [&env](std::string url) {
        return [&env, url] {
            if (env.openPage) env.openPage(url);
        };
    };
    auto* links = new QHBoxLayout;
    links->addWidget(LinkLabel(content, m.terms.text, open(m.terms.url)));
    links->addWidget(LinkLabel(content, m.whatsThis.text, open(m.whatsThis.url)));
    box->addLayout(links);
    box->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* yes = Button(content, m.yes, "yes");
    auto* no = Button(content, m.no, "no");
    QObject::connect(yes, &QPushButton::clicked, window, [answer, window] {
        (*answer)(QuestionAnswer::Yes);
        window->close();
    });
    QObject::connect(no, &QPushButton::clicked, window, [answer, window] {
        (*answer)(QuestionAnswer::No);
        window->close();
    });
    buttons->addWidget(yes);
    buttons->addWidget(no);
    box->addLayout(buttons);
}

class PictureWindow : public QWidget {
public:
    explicit PictureWindow(QString background)
        : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint), background_(std::move(background)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        const QPixmap back = nv::TPicCache::Instance().Get(background_);
        if (!back.isNull()) painter.drawPixmap(rect(), back);
    }

private:
    QString background_;
};

// A balloon pointing at the toolbar button and following it.
class FollowingBalloon : public TArrowForm {
public:
    FollowingBalloon(int w, int h, ButtonAnchor anchor) : TArrowForm(w, h), anchor_(std::move(anchor)), w_(w), h_(h) {
        Follow();
        connect(&timer_, &QTimer::timeout, this, [this] { Follow(); });
        timer_.start(kFollowMs);
    }

private:
    void Follow() {
        std::optional<BRect> button = anchor_.buttonRect ? anchor_.buttonRect() : std::nullopt;
        BPoint point;
        if (button) {
            point = {button->x + button->w / 2, button->Bottom()};
        } else {
            const BRect area = WorkAreaAt({0, 0});
            point = {area.x + (area.w - w_) / 2, area.y + (area.h - h_) / 2};
        }
        // After the first placement the balloon is moved only when the point changed since the
        // last check.
        if (placed_ && point == last_) return;
        placed_ = true;
        last_ = point;
        PlacementRequest r{point, w_, h_, WorkAreaAt(point), false, false, {}};
        Place(button ? PlaceFollowingBalloon(r) : BalloonPlacement{PointerKind::None, {point.x, point.y, w_, h_}});
    }
    ButtonAnchor anchor_;
    int w_, h_;
    bool placed_ = false;
    BPoint last_;
    QTimer timer_;
};

template <typename W>
void OnDestroyed(W* window, std::function<void()> call) {
    QObject::connect(window, &QObject::destroyed, [call = std::move(call)] {
        if (call) call();
    });
}

}  // namespace

MrgWindows::MrgWindows(WindowEnv env) : state_(std::make_unique<State>()) { state_->env = std::move(env); }

// The ids are copied first because Close erases map entries, which would break a loop over the map
// itself.
MrgWindows::~MrgWindows() {
    std::vector<WindowId> ids;
    for (const auto& [id, open] : state_->open) ids.push_back(id);
    for (WindowId id : ids) Close(id);
}

WindowId MrgWindows::ShowInfo(const InfoRequest& request, InfoHooks hooks) {
    auto* form = new InfoForm(state_->env, request, std::move(hooks));
    const WindowId id = state_->Add(form, "TInfoForm", form->MainText());
    // The stored checkEnded holds a QPointer, so a check ending after the balloon is gone does
    // nothing.
    QPointer<InfoForm> guard(form);
    state_->open[id].checkEnded = [guard](size_t index, const std::optional<MDomainDataC>& listed) {
        if (guard) guard->CheckEnded(index, listed);
    };
    form->show();
    form->raise();
    form->activateWindow();
    return id;
}

void MrgWindows::InfoCheckEnded(WindowId id, size_t index, const std::optional<MDomainDataC>& listed) {
    auto it = state_->open.find(id);
    if (it != state_->open.end() && it->second.checkEnded) it->second.checkEnded(index, listed);
}

WindowId MrgWindows::ShowWarning(const WarningRequest& request, WarningHooks hooks) {
    auto* form = new NavigForm(state_->env, request, std::move(hooks));
    QPointer<NavigForm> guard(form);
    // Close on this id runs Abandon, so a warning shut by the program reports None rather than
    // DontGo.
    const WindowId id = state_->Add(form, "TNavigForm", form->MainText(), [guard] {
        if (guard) guard->Abandon();
    });
    state_->open[id].checkEnded = [guard](size_t, const std::optional<MDomainDataC>& listed) {
        if (guard) guard->CheckEnded(listed);
    };
    form->show();
    form->raise();
    form->activateWindow();
    return id;
}

// The warning's checkEnded ignores the index, so 0 is passed through.
void MrgWindows::WarningCheckEnded(WindowId id, const std::optional<MDomainDataC>& listed) { InfoCheckEnded(id, 0, listed); }

WindowId MrgWindows::ShowOverlay(const BRect& over) {
    // A frameless tool window that takes no focus, about half transparent at 128/255.
    auto* overlay = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    overlay->setObjectName("TGrayForm");
    overlay->setStyleSheet("background: #808080;");
    overlay->setWindowOpacity(128.0 / 255.0);
    overlay->setGeometry(over.x, over.y, over.w, over.h);
    const WindowId id = state_->Add(overlay, "TGrayForm", "");
    overlay->show();
    return id;
}

// Unknown ids and overlays already destroyed are ignored.
void MrgWindows::MoveOverlay(WindowId id, const BRect& over) {
    auto it = state_->open.find(id);
    if (it != state_->open.end() && it->second.window) it->second.window->setGeometry(over.x, over.y, over.w, over.h);
}

// The form sends or stores a rating and reports when it closes: a result of 1 only after a
// successful send, the colour returned by storeLocal if it ran, and the last mask submitted.
WindowId MrgWindows::ShowRating(const MDomainDataC& result, RatingHooks hooks) {
    const WindowEnv& env = state_->env;
    const RatingWindowModel m = MakeRatingModel(result, env.tr);
    auto* window = new PictureWindow(Q(m.background));
    window->setObjectName("TRateForm");
    window->setWindowTitle("Morrigal");
    window->setFixedSize(380, 420);
    auto* box = new QVBoxLayout(window);
    box->setContentsMargins(14, 0, 14, 12);
    auto* head = BandRow(box, window, 420);
    head->addWidget(PictureLabel(window, "STAR_BMP"));
    auto* domain = new QLabel(window);
    domain->setObjectName("domain");
    domain->setTextFormat(Qt::PlainText);
    domain->setStyleSheet("font-weight: bold; color: #ffffff; font-size: 10pt;");
    domain->setText(domain->fontMetrics().elidedText(Q(m.domain), Qt::ElideRight, 265));
    domain->setToolTip(Q(m.domain));
    head->addWidget(domain, 1);
    auto* close = CloseButton(window);
    QObject::connect(close, &QPushButton::clicked, window, &QWidget::close);
    head->addWidget(close);
    box->addSpacing(4);
    box->addWidget(Text(window, m.intro, "intro", "font-size: 8pt;"));
    auto* grid = new QGridLayout;
    std::vector<QCheckBox*> checks;
    for (size_t i = 0; i < m.boxes.size(); ++i) {
        // "&&" is the wording's own ampersand; a check box would read "&" as a shortcut.
        QString text = Q(m.boxes[i].text);
        auto* check = new QCheckBox(text, window);
        check->setObjectName("category" + QString::number(i));
        // Two columns: box i goes to row i/2 and column i%2, so box 3 sits in row 1, column 1.
        grid->addWidget(check, int(i / 2), int(i % 2));
        checks.push_back(check);
    }
    auto ticked = [checks] {
        std::vector<bool> out;
        for (auto* c : checks) out.push_back(c->isChecked());
        return out;
    };
    // Only the first box's toggle re-evaluates the others, so m.boxes must not be empty.
    QObject::connect(checks[0], &QCheckBox::toggled, window, [checks, ticked] {
        const auto t = ticked();
        for (size_t i = 1; i < checks.size(); ++i) checks[i]->setEnabled(RatingBoxEnabled(i, t));
    });
    box->addLayout(grid);
    box->addWidget(Text(window, m.shareLine, "share", "font-size: 8pt;"));
    auto* review = new QPlainTextEdit(window);
    review->setObjectName("review");
    review->setMaximumHeight(60);
    box->addWidget(review);
    auto* form = new QGridLayout;
    auto* name = new QLineEdit(Q(hooks.lastName), window);
    name->setObjectName("name");
    auto* password = new QLineEdit(window);
    password->setObjectName("password");
    password->setEchoMode(QLineEdit::Password);
    // A stored hash shows as placeholder stars; passwordEdited records whether the user typed, so
    // the stars are never sent as a password.
    if (hooks.hasStoredHash) password->setText("**********");
    auto passwordEdited = std::make_shared<bool>(false);
    QObject::connect(password, &QLineEdit::textEdited, window, [passwordEdited] { *passwordEdited = true; });
    form->addWidget(Text(window, m.nameLabel, "nameLabel", "font-size: 8pt;"), 0, 0);
    form->addWidget(name, 0, 1);
    form->addWidget(Text(window, m.passwordLabel, "passwordLabel", "font-size: 8pt;"), 1, 0);
    form->addWidget(password, 1, 1);
    box->addLayout(form);
    auto* links = new QHBoxLayout;
    links->addWidget(LinkLabel(window, m.forgotPassword.text, [&env] {
        if (env.openPage) env.openPage(env.pages.forgotPassword);
    }));
    links->addWidget(LinkLabel(window, m.signUp.text, [&env] {
        if (env.openPage) env.openPage(env.pages.signUp);
    }));
    box->addLayout(links);
    box->addWidget(Text(window, m.anonymousNote, "anonymous", "font-size: 8pt; color: #445;"));
    auto* send = Button(window, m.send, "send");
    box->addWidget(send, 0, Qt::AlignRight);

    struct Outcome {
        int result = 0;
        std::optional<uint8_t> colour;
        uint16_t mask = 0;
        std::function<void(int, std::optional<uint8_t>, uint16_t)> closed;
    };
    auto outcome = std::make_shared<Outcome>();
    outcome->closed = hooks.closed;
    auto shared = std::make_shared<RatingHooks>(std::move(hooks));
    // Runs on any close, so the closed hook always receives the outcome as it stood at that
    // moment.
    OnDestroyed(window, [outcome] {
        if (outcome->closed) outcome->closed(outcome->result, outcome->colour, outcome->mask);
    });
    QPointer<QWidget> guard(window);
    // Joins the send message's lines with newlines into an untracked message box, and closes the
    // rating form only when the send succeeded.
    auto deliver = [guard, shared, outcome, &env](const RatingSubmission& s) {
        const SendOutcome sent = shared->send ? shared->send(s) : SendOutcome::NoAnswer;
        std::string text;
        for (const auto& line : SendMessage(sent, env.tr)) text += (text.empty() ? "" : "\n") + line;
        auto* box = new QMessageBox(QMessageBox::Information, kMessageCaption, Q(text), QMessageBox::Ok);
        box->setObjectName("ratingMessage");
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
        if (sent == SendOutcome::Sent && guard) {
            outcome->result = 1;
            guard->close();
        }
    };
    QObject::connect(send, &QPushButton::clicked, window,
                     [this, window, ticked, m, result, review, name, password, passwordEdited, shared, outcome,
                      deliver] {
        RatingSubmission s;
        s.mask = RatingMask(m.boxes, ticked());
        // Nothing happens while no ticked box adds to the mask.
        if (s.mask == 0) return;
        s.domain = result.domain;
        s.review = review->toPlainText().toStdString();
        s.name = name->text().toStdString();
        s.passwordEdited = *passwordEdited;
        if (*passwordEdited) s.password = password->text().toStdString();
        outcome->mask = s.mask;
        // The local store runs before any question, so its colour is recorded even if sending is
        // declined.
        if (shared->storeLocal) outcome->colour = shared->storeLocal(s);
        if (shared->ratingAsked && shared->ratingAsked()) {
            deliver(s);
            return;
        }
        // The form stays disabled until the enable-rating question ends; only Yes records that it
        // was asked and sends.
        window->setEnabled(false);
        QPointer<QWidget> guard(window);
        ShowEnableRating([guard, shared, deliver, s](QuestionAnswer answer) {
            if (!guard) return;
            guard->setEnabled(true);
            if (answer != QuestionAnswer::Yes) return;
            if (shared->setRatingAsked) shared->setRatingAsked();
            deliver(s);
        });
    });
    const WindowId id = state_->Add(window, "TRateForm", m.intro);
    nv::CenterOn(window, nullptr);
    window->show();
    window->raise();
    window->activateWindow();
    return id;
}

WindowId MrgWindows::ShowEnableRating(std::function<void(QuestionAnswer)> done) {
    auto* window = new PictureWindow("ENABLERATING_BACK");
    window->setObjectName("TEnableForm");
    window->setWindowTitle("Morrigal");
    window->setFixedSize(420, 230);
    // A close without a button answers No through the destroyed handler; the model is built a
    // second time for the description line.
    auto answer = std::make_shared<Once<QuestionAnswer>>();
    answer->call = std::move(done);
    FillQuestion(window, 230, MakeEnableRatingModel(state_->env.pages, state_->env.tr), state_->env, answer, window);
    OnDestroyed(window, [answer] { (*answer)(QuestionAnswer::No); });
    const WindowId id = state_->Add(window, "TEnableForm", MakeEnableRatingModel(state_->env.pages, state_->env.tr).lines[1]);
    nv::CenterOn(window, nullptr);
    window->show();
    return id;
}

WindowId MrgWindows::ShowSearchClassification(std::function<void(QuestionAnswer)> done) {
    const QuestionModel model = MakeSearchClassificationModel(state_->env.pages, state_->env.tr);
    auto* window = new PictureWindow(Q(model.background));
    window->setObjectName("TEnableModificationForm");
    window->setWindowTitle(Q(model.caption));
    window->setFixedSize(360, 230);
    auto answer = std::make_shared<Once<QuestionAnswer>>();
    answer->call = std::move(done);
    FillQuestion(window, 230, model, state_->env, answer, window);
    OnDestroyed(window, [answer] { (*answer)(QuestionAnswer::No); });
    const WindowId id = state_->Add(window, "TEnableModificationForm", model.lines[2]);
    nv::CenterOn(window, nullptr);
    window->show();
    return id;
}

WindowId MrgWindows::ShowAllSearch(ButtonAnchor anchor, std::function<void(QuestionAnswer)> done) {
    const QuestionModel model = MakeAllSearchModel(state_->env.pages, state_->env.tr);
    auto* balloon = new FollowingBalloon(363, 327, std::move(anchor));
    balloon->setObjectName("TAllSearchForm");
    balloon->SetBackground(Q(model.background));
    auto answer = std::make_shared<Once<QuestionAnswer>>();
    answer->call = std::move(done);
    FillQuestion(balloon->Content(), 327, model, state_->env, answer, balloon);
    OnDestroyed(balloon, [answer] { (*answer)(QuestionAnswer::No); });
    const WindowId id = state_->Add(balloon, "TAllSearchForm", model.lines[1]);
    balloon->show();
    return id;
}

WindowId MrgWindows::ShowThankYou(ButtonAnchor anchor, std::function<void()> closed) {
    const ThankYouModel m = MakeThankYouModel(state_->env.pages, state_->env.tr);
    auto* balloon = new FollowingBalloon(425, 473, std::move(anchor));
    balloon->setObjectName("TThankYouForm");
    balloon->SetBackground(Q(m.background));
    QWidget* content = balloon->Content();
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(14, 0, 14, 12);
    auto* head = BandRow(box, content, 473);
    head->addWidget(PictureLabel(content, "SHIELD_GREEN"));
    head->addWidget(Text(content, m.title, "title", "font-weight: bold; color: #ffffff; font-size: 11pt;"), 1);
    auto* close = CloseButton(content);
    QObject::connect(close, &QPushButton::clicked, balloon, &QWidget::close);
    head->addWidget(close);
    box->addSpacing(8);
    box->addWidget(Text(content, m.featuresTitle, "features", "font-weight: bold; font-size: 10pt;"));
    box->addWidget(Text(content, m.featuresIntro, "intro", "font-size: 9pt;"));
    for (size_t i = 0; i < m.features.size(); ++i) {
        if (i + 1 == m.features.size()) box->addWidget(Text(content, m.searchLine, "search", "font-size: 9pt;"));
        auto* row = new QHBoxLayout;
        row->addWidget(PictureLabel(content, Q(m.features[i].picture)), 0, Qt::AlignTop);
        row->addWidget(Text(content, m.features[i].text, "feature", "font-size: 9pt;"), 1);
        box->addLayout(row);
    }
    const WindowEnv& env = state_->env;
    box->addWidget(LinkLabel(content, m.whatsThis.text, [&env, url = m.whatsThis.url] {
        if (env.openPage) env.openPage(url);
    }));
    box->addWidget(LinkLabel(content, m.productSite.text, [&env, url = m.productSite.url] {
        if (env.openPage) env.openPage(url);
    }));
    box->addStretch(1);
    auto* ok = Button(content, m.ok, "ok");
    QObject::connect(ok, &QPushButton::clicked, balloon, &QWidget::close);
    box->addWidget(ok, 0, Qt::AlignRight);
    OnDestroyed(balloon, std::move(closed));
    const WindowId id = state_->Add(balloon, "TThankYouForm", m.title);
    balloon->show();
    return id;
}

WindowId MrgWindows::ShowUpdate(UpdateHooks hooks) {
    // Only one update window at a time: the id of one already open is returned and hooks is
    // dropped.
    for (const auto& [id, open] : state_->open) {
        if (open.kind == "TUpdateForm") return id;  // one at a time
    }
    const Translate& tr = state_->env.tr;
    auto* window = new PictureWindow("UPDATE");
    window->setObjectName("TUpdateForm");
    window->setWindowTitle("MRG Update");
    window->setWindowFlag(Qt::FramelessWindowHint);
    window->setFixedSize(366, 151);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, 366, 151), 5, 5);
    // Rounded corners of radius 5 cut from the frameless window.
    window->setMask(QRegion(path.toFillPolygon().toPolygon()));
    auto* box = new QVBoxLayout(window);
    box->setContentsMargins(12, 0, 10, 6);
    box->setSpacing(2);
    auto* head = new QHBoxLayout;
    auto* band = new QWidget(window);
    // 151*64/280 truncates to 34 rows.
    band->setFixedHeight(151 * 64 / 280);
    band->setLayout(head);
    head->setContentsMargins(0, 0, 0, 0);
    head->addWidget(PictureLabel(window, "THANKYOU_SHIELD_GREEN"));
    head->addWidget(Text(window, "MRG Update", "caption", "font-weight: bold; color: #ffffff;"), 1);
    auto* close = CloseButton(window);
    QObject::connect(close, &QPushButton::clicked, window, &QWidget::close);
    head->addWidget(close);
    box->addWidget(band);
    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(0);
    grid->addWidget(Text(window, tr("Database"), "databaseLabel", "font-size: 8pt;"), 0, 0);
    auto* status = Text(window, "", "status", "font-weight: bold; font-size: 8pt;");
    grid->addWidget(status, 0, 1);
    grid->addWidget(Text(window, tr("Last Update"), "lastLabel", "font-size: 8pt;"), 1, 0);
    grid->addWidget(Text(window, tr("Current Update"), "currentLabel", "font-size: 8pt;"), 2, 0);
    auto* current = Text(window, "", "currentUpdate", "font-size: 8pt;");
    grid->addWidget(current, 2, 1);
    box->addLayout(grid);
    auto* message = new QLabel(window);
    message->setObjectName("message");
    box->addWidget(message);
    auto* progress = new QProgressBar(window);
    progress->setObjectName("progress");
    progress->setRange(0, 100);
    progress->setMaximumHeight(12);
    progress->setTextVisible(false);
    box->addWidget(progress);
    auto* update = Button(window, tr("Update"), "update");
    update->setEnabled(false);
    box->addWidget(update, 0, Qt::AlignRight);
    auto shared = std::make_shared<UpdateHooks>(std::move(hooks));
    // The click disables the button and asks the updater to download; refresh re-enables it only
    // when the view's enabled flag changes again.
    QObject::connect(update, &QPushButton::clicked, window, [shared, update] {
        update->setEnabled(false);
        if (shared->setState) shared->setState(kUpdaterDownloadRequested);
    });
    // A check is requested as soon as the window opens.
    if (shared->setState) shared->setState(kUpdaterCheckRequested);
    auto view = std::make_shared<UpdateView>();
    view->message = tr("Checking for updates");
    const WindowEnv& env = state_->env;
    // Every kLoopMs it polls the updater, folds the snapshot into the view through MirrorUpdater,
    // and copies status, date, progress and message into the widgets.
    auto refresh = [&env, window, shared, view, status, current, message, progress, update] {
        if (shared->poll) {
            const UpdaterSnapshot s = shared->poll();
            const bool wasEnabled = view->updateEnabled;
            *view = MirrorUpdater(s.state, s.filesAvailable, s.percent, s.databaseDate, *view, env.pages, env.tr);
            if (view->updateEnabled != wasEnabled) update->setEnabled(view->updateEnabled);
        }
        status->setText(Q(view->status));
        current->setText(Q(view->currentUpdate));
        progress->setValue(view->progress);
        if (view->messageLink.empty()) {
            message->setTextFormat(Qt::PlainText);
            message->setText(Q(view->message));
            message->setCursor(Qt::ArrowCursor);
        } else {
            // Both the link and the text are HTML-escaped before going into the rich-text anchor.
            message->setTextFormat(Qt::RichText);
            message->setText("<a href=\"" + Q(view->messageLink).toHtmlEscaped() + "\" style=\"color:#1a4f9c;\">" +
                             Q(view->message).toHtmlEscaped() + "</a>");
            message->setCursor(Qt::PointingHandCursor);
        }
        // The updater's view can close the window itself.
        if (view->close) window->close();
    };
    QObject::connect(message, &QLabel::linkActivated, window, [&env](const QString& url) {
        if (env.openPage) env.openPage(url.toStdString());
    });
    auto* timer = new QTimer(window);
    QObject::connect(timer, &QTimer::timeout, window, refresh);
    timer->start(kLoopMs);
    // Run once now so the window does not open with empty fields before the first timer tick.
    refresh();
    OnDestroyed(window, shared->closed);
    const WindowId id = state_->Add(window, "TUpdateForm", "MRG Update");
    nv::CenterOn(window, nullptr);
    window->show();
    return id;
}

bool MrgWindows::IsOpen(WindowId id) const {
    auto it = state_->open.find(id);
    return it != state_->open.end() && it->second.window;
}

// Unknown ids are ignored; abandon runs before deletion so the window reports its "no answer"
// value first.
void MrgWindows::Close(WindowId id) {
    auto it = state_->open.find(id);
    if (it == state_->open.end()) return;
    if (it->second.abandon) it->second.abandon();
    // Copied before deleting because the destroyed handler erases the entry that holds the
    // original pointer; erasing by id afterwards is then a no-op.
    QPointer<QWidget> window = it->second.window;
    if (window) delete window.data();
    state_->open.erase(id);
}

// One "kind, tab, text" line per live window in ascending id order; entries whose widget is
// already gone are left out.
std::vector<std::string> MrgWindows::Describe() const {
    std::vector<std::string> lines;
    for (const auto& [id, open] : state_->open) {
        if (open.window) lines.push_back(open.kind + "\t" + open.text);
    }
    return lines;
}

}  // namespace mrg
