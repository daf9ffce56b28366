/*
 * Builds the Qt widgets for the balloon windows on top of the shared balloon geometry. TArrowForm
 * is a frameless, always-on-top pop-up. Place sizes it from its content and pointer kind, moves
 * the content widget to the content offset and clips the window to the balloon outline, which
 * paintEvent redraws as a border. TDomInfoPanel is a collapsible block whose link toggles three
 * WHOIS columns. Opening it asks the Whois callback about the current domain, and a request
 * counter lets Fill run only for the latest opening.
 */
#include "addon/browser/windows/forms.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "center/ui/pic_cache.h"

namespace mrg {
namespace {

// One path serves both the window mask and the painted border: the rounded body united with the
// pointer triangle, so the outline runs around both as one shape with no inner edge where they
// meet.
QPainterPath BalloonPath(PointerKind kind, int w, int h) {
    const BRect body = BalloonBody(kind, w, h);
    QPainterPath path;
    path.addRoundedRect(QRectF(body.x, body.y, body.w, body.h), kBalloonCornerRadius, kBalloonCornerRadius);
    // For None, PointerTriangle gives three equal points, so the triangle is skipped and the path
    // is the body alone.
    if (kind != PointerKind::None) {
        const auto t = PointerTriangle(kind, w, h);
        QPainterPath pointer;
        pointer.moveTo(t[0].x, t[0].y);
        pointer.lineTo(t[1].x, t[1].y);
        pointer.lineTo(t[2].x, t[2].y);
        pointer.closeSubpath();
        path = path.united(pointer);
    }
    return path;
}

}  // namespace

// QRegion takes an integer polygon, so the rounded corners are flattened into straight segments
// and rounded to whole pixels; the mask closely follows the drawn curve.
QRegion BalloonRegion(PointerKind kind, int windowW, int windowH) {
    return QRegion(BalloonPath(kind, windowW, windowH).toFillPolygon().toPolygon());
}

// The picture name doubles as the object name, so tests and screenshots can find the label by it.
QLabel* PictureLabel(QWidget* parent, const QString& picture) {
    auto* label = new QLabel(parent);
    label->setPixmap(nv::TPicCache::Instance().Get(picture));
    label->setObjectName(picture);
    return label;
}

QLabel* LinkLabel(QWidget* parent, const std::string& text, std::function<void()> clicked) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    // The text is HTML-escaped inside the anchor, so translated text containing < or & shows
    // literally; the href is a dummy and only the activation signal is used.
    label->setText("<a href=\"#\" style=\"color:#1a4f9c;\">" + QString::fromStdString(text).toHtmlEscaped() + "</a>");
    label->setCursor(Qt::PointingHandCursor);
    // The label is the connection's context, so the connection ends when the label is deleted; an
    // empty clicked function makes a click do nothing.
    QObject::connect(label, &QLabel::linkActivated, label, [clicked = std::move(clicked)] {
        if (clicked) clicked();
    });
    return label;
}

TArrowForm::TArrowForm(int contentW, int contentH)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      contentW_(contentW),
      contentH_(contentH),
      content_(new QWidget(this)) {
    // Closing deletes the form and its children, so a raw pointer to it held elsewhere must not be
    // used after close.
    setAttribute(Qt::WA_DeleteOnClose);
    content_->setFixedSize(contentW, contentH);
    // A first placement with no pointer at the origin gives the form a valid size, offset and mask
    // before the caller positions it.
    Place({PointerKind::None, {0, 0, contentW, contentH}});
}

// Only the position comes from placement.window; the size always comes from BalloonWindowSize, so
// a 289 x 272 content gives 319 x 272 with a Left pointer and 289 x 302 with a TopLeft one.
void TArrowForm::Place(const BalloonPlacement& placement) {
    // Stored first because paintEvent reads the kind from placement_ to draw the background and
    // pointer at matching offsets.
    placement_ = placement;
    const BRect size = BalloonWindowSize(placement.kind, contentW_, contentH_);
    setGeometry(placement.window.x, placement.window.y, size.w, size.h);
    setFixedSize(size.w, size.h);
    const BPoint offset = ContentOffset(placement.kind);
    content_->move(offset.x, offset.y);
    // The mask is cut from the same computed size, so everything outside the body and pointer is
    // removed from the window.
    setMask(BalloonRegion(placement.kind, size.w, size.h));
    update();
}

void TArrowForm::SetBackground(const QString& picture) {
    background_ = picture;
    update();
}

// Order matters: white fill, background picture over the content area, pointer, 1-pixel outline,
// then the white seam that erases the outline across the pointer's base.
void TArrowForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const BPoint offset = ContentOffset(placement_.kind);
    if (!background_.isEmpty()) {
        const QPixmap back = nv::TPicCache::Instance().Get(background_);
        if (!back.isNull()) painter.drawPixmap(QRect(offset.x, offset.y, contentW_, contentH_), back);
    }
    if (placement_.kind != PointerKind::None) {
        const auto t = PointerTriangle(placement_.kind, width(), height());
        QPolygon pointer({QPoint(t[0].x, t[0].y), QPoint(t[1].x, t[1].y), QPoint(t[2].x, t[2].y)});
        painter.setBrush(Qt::white);
        painter.setPen(Qt::NoPen);
        painter.drawPolygon(pointer);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::black, 1));
    // The path is traced one pixel smaller so the pen's right and bottom strokes stay inside the
    // widget and its mask; a 319 x 272 window is outlined at 318 x 271.
    painter.drawPath(BalloonPath(placement_.kind, width() - 1, height() - 1));
    if (placement_.kind != PointerKind::None) {
        // The seam between pointer and body stays white, so the two read as one shape.
        const auto t = PointerTriangle(placement_.kind, width() - 1, height() - 1);
        // The seam uses the same reduced size as the outline, so it lands exactly on the stroke
        // drawn across the base.
        painter.setPen(QPen(Qt::white, 1));
        painter.drawLine(QPointF(t[1].x, t[1].y), QPointF(t[2].x, t[2].y));
    }
}

TDomInfoPanel::TDomInfoPanel(QWidget* parent, const Translate& tr, Whois whois)
    : QWidget(parent), tr_(tr), whois_(std::move(whois)) {
    setObjectName("websiteInfo");
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(2);
    auto* head = new QHBoxLayout;
    arrow_ = PictureLabel(this, "ARROW_DOWN");
    link_ = LinkLabel(this, tr_("Click here to view website info"), [this] { Toggle(); });
    link_->setObjectName("websiteInfoLink");
    head->addWidget(arrow_);
    head->addWidget(link_, 1);
    box->addLayout(head);
    columns_ = new QWidget(this);
    auto* grid = new QGridLayout(columns_);
    grid->setContentsMargins(0, 0, 0, 0);
    int column = 0;
    for (const char* title : {"Domain owner", "Server Location", "Visitors Load"}) {
        auto* heading = new QLabel(QString::fromStdString(tr_(title)), columns_);
        heading->setStyleSheet("font-weight: bold; font-size: 8pt;");
        grid->addWidget(heading, 0, column++);
    }
    // Value cells use plain text, so WHOIS data containing markup shows literally. They wrap, so
    // long owner lines stay within their column.
    auto plain = [this](const char* name) {
        auto* label = new QLabel(columns_);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setObjectName(name);
        label->setStyleSheet("font-family: Tahoma; font-size: 8pt;");
        label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        return label;
    };
    owner_ = plain("whoisOwner");
    location_ = plain("whoisLocation");
    load_ = plain("whoisLoad");
    loadIcon_ = new QLabel(columns_);
    auto* loadBox = new QHBoxLayout;
    loadBox->addWidget(loadIcon_);
    loadBox->addWidget(load_, 1);
    grid->addWidget(owner_, 1, 0);
    grid->addWidget(location_, 1, 1);
    grid->addLayout(loadBox, 1, 2);
    box->addWidget(columns_);
    // Hidden at first, to match open_ starting false and the down arrow.
    columns_->hide();
}

// The counter rises on every toggle, closing included. Open (1), close (2), open (3) means a late
// answer tagged 1 or 2 is dropped.
void TDomInfoPanel::Toggle() {
    open_ = !open_;
    ++request_;
    link_->setText("<a href=\"#\" style=\"color:#1a4f9c;\">" +
                   QString::fromStdString(tr_(open_ ? "Click here to close website info" : "Click here to view website info"))
                       .toHtmlEscaped() +
                   "</a>");
    arrow_->setPixmap(nv::TPicCache::Instance().Get(open_ ? "ARROW_UP" : "ARROW_DOWN"));
    columns_->setVisible(open_);
    // Closing only hides the columns; their old contents stay until the next opening overwrites
    // them.
    if (!open_) return;
    owner_->setText(QString::fromStdString(tr_("Loading...")));
    location_->clear();
    load_->clear();
    loadIcon_->setPixmap(nv::TPicCache::Instance().Get("HOUR_GRAY_SMALL"));
    // Without a Whois callback, the placeholders stay as they are.
    if (!whois_) return;
    const int request = request_;
    QPointer<TDomInfoPanel> self(this);
    // A callback that replies synchronously, inside this call, still passes the check because
    // open_ and request_ are already updated.
    whois_(domain_, [self, request](const WhoisAnswer& answer) {
        if (self && self->open_ && self->request_ == request) self->Fill(answer);
    });
}

void TDomInfoPanel::Fill(const WhoisAnswer& answer) {
    const WhoisView view = MakeWhoisView(answer, tr_);
    owner_->setText(QString::fromStdString(view.owner));
    location_->setText(QString::fromStdString(view.location));
    load_->setText(QString::fromStdString(view.load));
    // An empty icon name clears the load icon instead of asking the cache.
    loadIcon_->setPixmap(view.loadIcon.empty() ? QPixmap()
                                               : nv::TPicCache::Instance().Get(QString::fromStdString(view.loadIcon)));
}

}  // namespace mrg
