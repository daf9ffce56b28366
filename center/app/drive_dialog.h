// The file and folder dialogs of the Custom page. They show the machine's drives as the
// product sees them ("C:\Users\anna\"), not the host's folders: the drive list comes from
// the drive map, each drive is browsed from its own folder down, and what the user picks is
// given back as drive paths. The local-drive rule is checked before the dialog closes: the
// file dialog refuses a file with a message and stays open, the folder browser enables its
// OK only while the chosen folder passes.
#pragma once

#include <QDialog>

#include <optional>
#include <string>
#include <vector>

#include "platform/drives/drives.h"

class QComboBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace nvcenter {

class TDriveDialog : public QDialog {
    Q_OBJECT
public:
    enum class Kind { Files, Folder };
    // start: a drive path to open at ("LastPath"); the first fixed drive when it names none.
    TDriveDialog(QWidget* owner, Kind kind, const std::string& start);

    // The drive paths chosen (after exec() returned Accepted).
    const std::vector<std::string>& Chosen() const { return chosen_; }
    // Shows a drive path as the current choice, as a click in the tree does; false when it
    // names no drive or no existing entry.
    bool Select(const std::string& drivePath);
    // The drive paths of the current selection (files: every selected file; folder: the one).
    std::vector<std::string> SelectedPaths() const;

    QComboBox* DriveBox() const { return drives_; }
    QTreeView* Tree() const { return tree_; }
    QLineEdit* PathBox() const { return path_; }
    QPushButton* OkButton() const { return ok_; }

public slots:
    void accept() override;

private:
    void ShowDrive(int index);
    void SelectionChanged();
    std::string DrivePathOf(const QString& hostPath) const;

    Kind kind_;
    std::vector<win::Drive> driveList_;
    std::vector<std::string> chosen_;
    QFileSystemModel* model_;
    QComboBox* drives_;
    QTreeView* tree_;
    QLineEdit* path_;
    QLabel* status_ = nullptr;
    QPushButton* ok_;
    QPushButton* cancel_;
};

// The drive's type as the drive box shows it ("Local Disk", "Network Drive", ...).
const char* DriveTypeText(win::DriveType type);

}  // namespace nvcenter
