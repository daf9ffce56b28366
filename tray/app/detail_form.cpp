/*
 * Builds the detail dialog from a DetailModel: a bold caption with the name put in, the file's or
 * a folder's icon, one selectable row per model row, a "more info" link that emits linkOpened with
 * the model's URL, and a default Close button that accepts.
 */
#include "tray/app/detail_form.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/drives/drives.h"
#include "tray/app/tray_texts.h"

namespace nvtray {

TDetailForm::TDetailForm(const nv::DetailModel& model, QWidget* owner) : QDialog(owner) {
    setObjectName("DetailForm");
    setAccessibleName("DetailForm");
    // The model's name replaces "%s" in the translated caption, which serves as both window title
    // and heading.
    const QString caption = Tr(model.caption).replace("%s", QString::fromStdString(model.name));
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    auto* head = new QLabel(caption, this);
    head->setObjectName("lblCaption");
    QFont bold = head->font();
    bold.setBold(true);
    head->setFont(bold);
    layout->addWidget(head);
    // The shell's icon of the file (a folder's for folders).
    auto* icon = new QLabel(this);
    const QFileIconProvider provider;
    // A path with no host equivalent gives an empty QFileInfo, which does not exist and so falls
    // back to the generic icon.
    const auto host = win::DrivePathToHost(model.iconPath);
    const QFileInfo file(host ? QString::fromStdString(host->string()) : QString());
    // The generic folder or file icon is used when folderIcon is set or the file is missing;
    // otherwise the file's own icon is scaled to 32×32.
    icon->setPixmap((model.folderIcon || !file.exists() ? provider.icon(model.folderIcon ? QFileIconProvider::Folder
                                                                                          : QFileIconProvider::File)
                                                        : provider.icon(file))
                        .pixmap(32, 32));
    layout->addWidget(icon);
    auto* form = new QFormLayout();
    for (const auto& [label, value] : model.rows) {
        auto* text = new QLabel(QString::fromStdString(value), this);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setAccessibleName(Tr(label) + " " + text->text());
        form->addRow(Tr(label), text);
    }
    layout->addLayout(form);
    // The link text is escaped so markup in a translation is not rendered. The href "#" is
    // ignored, and the handler emits the stored URL instead.
    auto* more = new QLabel(QString("<a href=\"#\">%1</a>").arg(Tr(model.moreInfo).toHtmlEscaped()), this);
    more->setObjectName("lnkMoreInfo");
    const QString url = QString::fromStdString(model.moreInfoUrl);
    connect(more, &QLabel::linkActivated, this, [this, url] { emit linkOpened(url); });
    layout->addWidget(more);
    auto* close = new QPushButton(Tr(model.closeButton), this);
    close->setObjectName("btnClose");
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
}

}  // namespace nvtray
