// TDetailForm: the version data of the protected file or of the process, centred on the
// screen and owned by the notification window. "More info about this file..." opens
// "MoreInfoURL" for the name.
#pragma once

#include <QDialog>
#include <string>

#include "tray/logic/file_details.h"

namespace nvtray {

class TDetailForm : public QDialog {
    Q_OBJECT
public:
    TDetailForm(const nv::TFileDetailedInfo& info, const std::string& moreInfoUrl, QWidget* owner);

signals:
    void linkOpened(const QString& url);
};

}  // namespace nvtray
