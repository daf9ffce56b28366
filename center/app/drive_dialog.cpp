/*
 * A modal browser over the drives from win::ListDrives, showing each drive's host folder through a
 * read-only QFileSystemModel and handing back Windows-style drive paths. The Files kind lists
 * files and folders with several files selectable and checks the first file at OK; the Folder kind
 * lists folders only, one at a time, and enables OK only for a folder TCustomPage allows. Each
 * selection change runs SelectedPaths, which turns host paths into drive paths through DrivePathOf
 * relative to the drive in the combo. Chosen is filled only when accept succeeds.
 */
#include "center/app/drive_dialog.h"

#include <QComboBox>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>

#include <algorithm>
#include <cctype>

#include "center/logic/custom_page.h"
#include "center/ui/standard_dialog.h"
#include "center/ui/ui_texts.h"
#include "common/log/log.h"

namespace nvcenter {

using nv::Tr;

namespace {

QString HostText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// 'C' gives "C:\".
std::string DriveRoot(char letter) { return std::string(1, letter) + ":\\"; }

}  // namespace

// Returns English keys; callers pass them through Tr.
const char* DriveTypeText(win::DriveType type) {
    switch (type) {
    case win::DriveType::Fixed: return "Local Disk";
    case win::DriveType::Remote: return "Network Drive";
    case win::DriveType::Removable: return "Removable Disk";
    case win::DriveType::CdRom: return "CD Drive";
    case win::DriveType::RamDisk: return "RAM Disk";
    default: return "Drive";
    }
}

TDriveDialog::TDriveDialog(QWidget* owner, Kind kind, const std::string& start)
    : QDialog(owner), kind_(kind), driveList_(win::ListDrives()) {
    setObjectName(kind == Kind::Files ? "dlgAddFile" : "dlgAddFolder");
    setWindowTitle(Tr(kind == Kind::Files ? nv::kAddFileTitle : nv::kAddFolderTitle));
    resize(520, 400);
    setSizeGripEnabled(true);

    model_ = new QFileSystemModel(this);
    model_->setReadOnly(true);
    // Links are shown as links and not replaced by their targets.
    model_->setResolveSymlinks(false);
    // Hidden and system entries are listed too; only the Files kind adds files.
    const QDir::Filters shown = QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    model_->setFilter(kind == Kind::Files ? shown | QDir::Files : shown);

    drives_ = new QComboBox(this);
    drives_->setObjectName("cbDrives");
    for (const win::Drive& drive : driveList_)
        drives_->addItem(QString::fromStdString(DriveRoot(drive.letter)) + "  " + Tr(DriveTypeText(drive.type)));
    tree_ = new QTreeView(this);
    tree_->setObjectName("tvDrive");
    tree_->setModel(model_);
    tree_->setSelectionMode(kind == Kind::Files ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    tree_->header()->resizeSection(0, 260);
    if (kind == Kind::Folder) {
        // The folder browser keeps only the name column.
        for (int column = 1; column < model_->columnCount(); ++column) tree_->hideColumn(column);
    }
    path_ = new QLineEdit(this);
    path_->setObjectName("edPath");
    path_->setReadOnly(true);
    ok_ = new QPushButton(Tr("OK"), this);
    ok_->setObjectName("btnOK");
    ok_->setDefault(true);
    cancel_ = new QPushButton(Tr("Cancel"), this);

    auto* layout = new QGridLayout(this);
    int row = 0;
    if (kind == Kind::Folder) {
        // The folder browser names its task inside the window too, above its status line.
        auto* title = new QLabel(windowTitle(), this);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        layout->addWidget(title, row++, 0, 1, 2);
        status_ = new QLabel(Tr(nv::kAddFolderStatus), this);
        layout->addWidget(status_, row++, 0, 1, 2);
    }
    layout->addWidget(new QLabel(Tr("Look in:"), this), row, 0);
    layout->addWidget(drives_, row++, 1);
    layout->addWidget(tree_, row++, 0, 1, 2);
    layout->addWidget(new QLabel(Tr(kind == Kind::Files ? "File name:" : "Folder:"), this), row, 0);
    layout->addWidget(path_, row++, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons, row, 0, 1, 2);

    connect(drives_, &QComboBox::currentIndexChanged, this, [this](int index) { ShowDrive(index); });
    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { SelectionChanged(); });
    connect(tree_, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        // A double-click on a file accepts; on a folder the view's own expanding applies.
        if (kind_ == Kind::Files && !model_->isDir(index)) accept();
    });
    connect(ok_, &QPushButton::clicked, this, &TDriveDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    // Open at the start folder, else the first fixed drive.
    const auto fixed = std::find_if(driveList_.begin(), driveList_.end(),
                                    [](const win::Drive& d) { return d.type == win::DriveType::Fixed; });
    // The first fixed drive, or drive 0 when there is none.
    const int first = fixed != driveList_.end() ? static_cast<int>(fixed - driveList_.begin()) : 0;
    if (!driveList_.empty()) {
        drives_->setCurrentIndex(first);
        // The combo already stands at 0 after the first addItem, so setCurrentIndex(0) emits
        // nothing; the direct call makes sure the drive is shown.
        ShowDrive(first);
    }
    // A missing start folder is only logged, and the dialog stays at the drive shown.
    if (!start.empty() && !Select(start)) nv::LogInfo("TDriveDialog: the start folder " + start + " is not there");
    // Sets the path box and OK for whatever is selected at opening.
    SelectionChanged();
}

void TDriveDialog::ShowDrive(int index) {
    // Ignores an index outside the list, such as -1 from an empty combo.
    if (index < 0 || index >= static_cast<int>(driveList_.size())) return;
    const QString dir = HostText(driveList_[index].hostDir);
    // setRootPath makes the model load that folder and returns its index, which becomes the tree's
    // root.
    tree_->setRootIndex(model_->setRootPath(dir));
    tree_->clearSelection();
    SelectionChanged();
}

bool TDriveDialog::Select(const std::string& drivePath) {
    // Needs a drive letter and colon; the letter may be lower case, so "d:\Docs" looks for drive
    // D.
    if (drivePath.size() < 2 || drivePath[1] != ':') return false;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drivePath[0])));
    const auto drive = std::find_if(driveList_.begin(), driveList_.end(), [&](const win::Drive& d) { return d.letter == letter; });
    const auto host = win::DrivePathToHost(drivePath);
    if (drive == driveList_.end() || !host || !std::filesystem::exists(*host)) return false;
    const int index = static_cast<int>(drive - driveList_.begin());
    // Changing the combo index shows the drive through the currentIndexChanged connection.
    if (drives_->currentIndex() != index) drives_->setCurrentIndex(index);  // shows the drive
    std::string hostText = host->string();
    while (hostText.size() > 1 && hostText.back() == '/') hostText.pop_back();
    const QModelIndex item = model_->index(QString::fromStdString(hostText));
    if (!item.isValid()) return false;
    // The drive's root itself counts as found with nothing selected.
    if (item == tree_->rootIndex()) {
        tree_->clearSelection();
        return true;
    }
    // Expands each ancestor below the root so the item is visible; in the Files kind a chosen
    // folder is opened too.
    for (QModelIndex up = item.parent(); up.isValid() && up != tree_->rootIndex(); up = up.parent()) tree_->expand(up);
    if (kind_ == Kind::Files && model_->isDir(item)) tree_->expand(item);
    tree_->setCurrentIndex(item);
    tree_->selectionModel()->select(item, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    tree_->scrollTo(item);
    return true;
}

std::string TDriveDialog::DrivePathOf(const QString& hostPath) const {
    const int index = drives_->currentIndex();
    if (index < 0 || index >= static_cast<int>(driveList_.size())) return {};
    // Relative to the drive being browsed, so a drive made of another's folder keeps its letter.
    const std::filesystem::path relative =
        std::filesystem::path(hostPath.toStdString()).lexically_relative(driveList_[index].hostDir);
    std::string text = DriveRoot(driveList_[index].letter);
    // The drive's own folder gives just its root, for example "D:\".
    if (relative.empty() || relative == ".") return text;
    std::string rest = relative.generic_string();
    std::replace(rest.begin(), rest.end(), '/', '\\');
    return text + rest;
}

std::vector<std::string> TDriveDialog::SelectedPaths() const {
    std::vector<std::string> paths;
    // selectedRows gives one index per selected row.
    for (const QModelIndex& index : tree_->selectionModel()->selectedRows()) {
        const bool dir = model_->isDir(index);
        // The Files kind drops folders and the Folder kind drops files.
        if (kind_ == Kind::Files ? dir : !dir) continue;
        paths.push_back(DrivePathOf(model_->filePath(index)));
    }
    return paths;
}

void TDriveDialog::SelectionChanged() {
    const std::vector<std::string> paths = SelectedPaths();
    QString shown = paths.empty() ? QString() : QString::fromStdString(paths.front());
    // Three chosen files show as "D:\a.txt (+2)".
    if (paths.size() > 1) shown += QString(" (+%1)").arg(paths.size() - 1);
    path_->setText(shown);
    // The folder browser's OK follows the local-drive rule; the file dialog checks at OK.
    ok_->setEnabled(!paths.empty() && (kind_ == Kind::Files || nv::TCustomPage::FolderMayBeChosen(paths.front())));
}

// OK, Enter on the default button and a double-click all end here, so the rules are checked again,
// not only when OK is enabled.
void TDriveDialog::accept() {
    const std::vector<std::string> paths = SelectedPaths();
    if (paths.empty()) return;
    if (kind_ == Kind::Folder && !nv::TCustomPage::FolderMayBeChosen(paths.front())) return;
    if (kind_ == Kind::Files) {
        // Only the first chosen file is checked against the local-drive rule.
        if (const auto refusal = nv::TCustomPage::RefusalOfFile(paths.front())) {
            nv::StandardDlg(this, Tr(refusal->title.c_str()), Tr(refusal->text.c_str()), true, false);
            return;  // the dialog stays open until a local file is chosen or it is cancelled
        }
    }
    // chosen_ is set only here, so Chosen() stays empty for a cancelled dialog.
    chosen_ = paths;
    QDialog::accept();
}

}  // namespace nvcenter
