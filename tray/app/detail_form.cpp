#include "tray/app/detail_form.h"

#include <QFileIconProvider>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "tray/app/tray_texts.h"
#include "tray/logic/tray_settings.h"

namespace nvtray {

TDetailForm::TDetailForm(const nv::TFileDetailedInfo& info, const std::string& moreInfoUrl, QWidget* owner)
    : QDialog(owner) {
    setObjectName("DetailForm");
    setAccessibleName("DetailForm");
    QString caption = Tr("Information about %s", "DetailForm.lblCaption");
    caption.replace("%s", QString::fromStdString(info.name));
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    auto* head = new QLabel(caption, this);
    head->setObjectName("lblCaption");
    QFont bold = head->font();
    bold.setBold(true);
    head->setFont(bold);
    layout->addWidget(head);
    auto* icon = new QLabel(this);
    const QFileIconProvider provider;
    icon->setPixmap(provider.icon(info.isFolder ? QFileIconProvider::Folder : QFileIconProvider::File).pixmap(32, 32));
    layout->addWidget(icon);
    auto* form = new QFormLayout();
    auto row = [&](const char* english, const char* key, const std::string& value) {
        auto* text = new QLabel(QString::fromStdString(value), this);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setObjectName(key);
        form->addRow(nv::Tr(QString::fromUtf8(english), QString("DetailForm.") + key), text);
    };
    row("Name:", "lblName", info.name);
    row("Type:", "lblType", info.typeName);
    row("Product:", "lblProduct", info.product);
    row("Description:", "lblDescription", info.description);
    row("Company:", "lblCompany", info.company);
    row("Location:", "lblLocation", info.folder);
    row("Size:", "lblSize", info.size);
    row("Created:", "lblCreated", info.created);
    row("Accessed:", "lblAccessed", info.accessed);
    row("Original name:", "lblOriginalName", info.originalName);
    row("Internal name:", "lblInternalName", info.internalName);
    row("Language:", "lblLanguage", info.language);
    row("File version:", "lblVersion", info.version);
    row("Notes:", "lblNotes", info.notes);
    layout->addLayout(form);
    auto* more = new QPushButton(Tr("More info about this file...", "DetailForm.lnkMoreInfo"), this);
    more->setObjectName("lnkMoreInfo");
    more->setFlat(true);
    more->setAutoDefault(false);
    const std::string name = info.name;
    connect(more, &QPushButton::clicked, this, [this, moreInfoUrl, name] {
        emit linkOpened(QString::fromStdString(nv::MoreInfoAddress(moreInfoUrl, name, nv::LanguageCode().toStdString())));
    });
    layout->addWidget(more);
    auto* close = new QPushButton(Tr("Close", "DetailForm.btnClose"), this);
    close->setObjectName("btnClose");
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
}

}  // namespace nvtray
