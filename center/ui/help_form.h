// The help window (THelpForm) and its topics: " Norvane - Help", an HTML label that fills
// the window, and "Close". Links open in the default browser with "%lng" replaced.
//
// Topics: 1 mode page line, 2 Protection Disabled, 3 Ask Mode, 4 Deny & Report Mode,
// 5 Deny Mode, 6 start-up window option, 7 automatic updates, 8 usage statistics,
// 9 password, 10 tray start-up window's system files count, 11 its user items count,
// 12 definition files; any other number: "not available yet" with a link to the web site.
#pragma once

#include <QString>

#include "center/ui/hc_dialog.h"

class QLabel;
class QPushButton;

namespace nv {

// The addresses the topics link to.
struct THelpLinks {
    QString dbCountUrl;  // the "DBCountURL" setting: the page on what is protected
    QString webSite;     // the product's web site
    // The product's defaults (what the installation writes).
    static THelpLinks Defaults();
};

// The translated HTML of a topic (never empty: unknown topics get the web-site text).
QString HelpTopicHtml(int topic, const THelpLinks& links);

class THelpForm : public THcDialog {
    Q_OBJECT
public:
    THelpForm(QWidget* owner, const QString& html, bool stayOnTop);
    QLabel* HtmlLabel() const { return label_; }
    QPushButton* CloseButtonOfPanel() const { return close_; }

    static constexpr int kPanelWidth = 380;

private:
    QLabel* label_;
    QPushButton* close_;
};

// Shows the topic modally: centred on the owner when there is one, on top when asked.
// Returns the window's result.
int ShowHelp(int topic, QWidget* owner, bool stayOnTop, const THelpLinks& links = THelpLinks::Defaults());

}  // namespace nv
