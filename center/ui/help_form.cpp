/*
 * Produces the help topics and the modal window that shows them. HelpTopicHtml turns a topic
 * number into translated HTML, adding links built from THelpLinks. ShowHelp wraps that HTML in a
 * THelpForm and runs it with exec. The form gives its panel a fixed width, sizes the height to fit
 * the wrapped text and the Close row, and then asks the designer to lay the frame out. Clicked
 * links are passed to OpenAddress.
 */
#include "center/ui/help_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "center/ui/ui_texts.h"
#include "common/settings/names.h"

namespace nv {
namespace {

// Only the address is HTML-escaped; the link text is inserted as HTML, so any tags in it render.
// newWindow adds target="_blank".
QString Link(const QString& address, const QString& text, bool newWindow = false) {
    return QString("<a href=\"%1\"%2>%3</a>")
        .arg(address.toHtmlEscaped(), newWindow ? QString(" target=\"_blank\"") : QString(), text);
}

// Each sentence is translated on its own and the results are joined with single spaces, so
// translators work on single sentences.
QString Joined(std::initializer_list<const char*> parts) {
    QStringList texts;
    for (const char* part : parts) texts << Tr(part);
    return texts.join(' ');
}

}  // namespace

THelpLinks THelpLinks::Defaults() {
    const QString site = QString::fromLatin1(kProductSite);
    // The site string is joined to the page path with no separator added, so the address depends
    // on how kProductSite ends. webSite is the site string itself.
    return THelpLinks{site + "faq.aspx?faqid=2534&faqmod=HC_About", site};
}

QString HelpTopicHtml(int topic, const THelpLinks& links) {
    switch (topic) {
        // Topic 1 ends with a link to dbCountUrl, the page about protected files.
        case 1:
            return Joined({"Protection mode should be selected according to your experience.",
                           "Deny Mode and Deny & Report Mode is intended for less experienced users.",
                           "Ask Mode is for experienced users who are able to decide if a protected file can be "
                           "deleted/modified without harming their computer.",
                           "If you are not sure but still want to have everything under control, select the Deny "
                           "& Report Mode."}) +
                   " " + Link(links.dbCountUrl, Tr("What files are protected?"));
        case 2:
            return Tr("If you select this option, your computer and important files will not be protected from "
                      "unwanted deletion, modification, renaming or moving.") +
                   "<br><br>" + Tr("We highly recommend choosing one of the modes shown above.");
        case 3:
            return Tr("If you select this protection mode, anytime anything or anyone attempts to delete, modify, "
                      "rename or move the protected file(s), you will be notified and given a chance to block or "
                      "allow this action.") +
                   "<br><br>" +
                   Tr("This mode is intended for experienced users only. If you are unsure, please select the Deny "
                      "Mode or Deny & Report Mode.");
        case 4:
            return Tr("If you select this protection mode, any attempt to delete, modify, rename or move protected "
                      "files will be automatically blocked by Norvane and you will be notified of such an "
                      "attempt.</p>");
        case 5:
            return Tr("If you select this protection mode, any attempt to delete, modify, rename or move the "
                      "protected files will be automatically blocked by Norvane and you will get no notification.");
        case 6:
            return Tr("If you select this option, each time you start your computer, you will see the Halcour "
                      "window in the bottom right corner notifying you of your computer protection status and "
                      "statistics.");
        case 7:
            return Tr("If you select this option, Norvane will automatically download updates necessary for "
                      "optimum protection.");
        case 8:
            return Tr("If you select this option, Norvane will send anonymous information about your usage of "
                      "this application which will help us improve its usability. No personally identifiable "
                      "information is collected.");
        case 9:
            return Tr("By selecting this option and entering a password, anyone who attempts to open this "
                      "application and change its settings will have to enter the password. This way you can "
                      "prevent unauthorized changes of the Norvane settings.");
        case 10:
            return Tr("This is the total number of system files protected by Norvane. These files are needed for "
                      "your operating system to function properly and are found in the Norvane database of "
                      "system files which is continually extended by our analysts.");
        case 11:
            return Tr("This is the total number of files and folders that you have selected to be protected.");
        case 12:
            // The bold tags inside the translated text render because the form's label uses rich
            // text.
            return Joined({"Definition files is a database of system files that are protected by Norvane.",
                           "System files in our database include all files included in Windows XP and Windows "
                           "Vista <B>operating systems</B>, plus all their updates and service packs.",
                           "But Norvane does not only protect your operating system; it also protects the <B>most "
                           "common programs</B>, such as MS Office, Adobe Acrobat Reader, etc."});
        // Any number outside 1 to 12 lands here, so the result is not built empty for any topic.
        default:
            return Tr("This help topic is not available yet. Please, visit our") + " " +
                   Link(links.webSite, Tr("website"), /*newWindow=*/true) + ".";
    }
}

THelpForm::THelpForm(QWidget* owner, const QString& html, bool stayOnTop)
    : THcDialog(owner, /*smallLogo=*/true, /*red=*/false, QSize(kPanelWidth, 120), stayOnTop) {
    setObjectName("HelpForm");
    setWindowTitle(Tr(" Norvane - Help", "HelpForm.HelpForm_Caption"));
    // This overrides the base constructor, which picked bottom-right when there is no owner.
    SetPlacement(TPlacement::CenterOnOwner);  // on the owner, or on the screen

    label_ = new QLabel(html, Panel());
    label_->setObjectName("lblHelp");
    MarkRuntimeText(label_);
    label_->setTextFormat(Qt::RichText);
    label_->setWordWrap(true);
    // Only links are interactive; the text itself cannot be selected.
    label_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // No external links are opened by the label itself, so each activation arrives here and goes
    // to OpenAddress.
    connect(label_, &QLabel::linkActivated, this, [](const QString& address) { OpenAddress(address); });

    close_ = new QPushButton(Tr("Close", "HelpForm.btnClose_Caption"), Panel());
    close_->setObjectName("btnClose");
    close_->setDefault(true);
    // exec returns kResultCancel when Close is pressed.
    connect(close_, &QPushButton::clicked, this, [this] { done(kResultCancel); });

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(close_);
    auto* column = new QVBoxLayout(Panel());
    // With the small logo the margins are 14, 12, 14, 12.
    column->setContentsMargins(PanelMargins());
    column->setSpacing(10);
    column->addWidget(label_, 1);
    column->addLayout(row);

    Panel()->setFixedWidth(kPanelWidth);
    // heightForWidth gives the height needed by the wrapped label, the 10-pixel spacing and the
    // button row at 380 pixels, with 110 as the minimum; a short topic needing 90 gets 110.
    Panel()->setFixedHeight(std::max(column->heightForWidth(kPanelWidth), 110));
    // Layout runs after the panel's final size is fixed so the frame wraps that size.
    Designer()->Layout();
}

int ShowHelp(int topic, QWidget* owner, bool stayOnTop, const THelpLinks& links) {
    const QString html = HelpTopicHtml(topic, links);
    // Returns 0 without showing anything when the topic HTML is empty.
    if (html.isEmpty()) return 0;
    // The form lives on the stack and is destroyed as soon as exec returns.
    THelpForm form(owner, html, stayOnTop);
    return form.exec();
}

}  // namespace nv
