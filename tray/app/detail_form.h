// TDetailForm: the version data of the protected file or of the process, centred on the
// screen and owned by the notification window. "More info about this file..." opens
// "MoreInfoURL" for the name.
#pragma once

#include <QDialog>

#include "tray/logic/tray_texts.h"

namespace nvtray {

class TDetailForm : public QDialog {
    Q_OBJECT
public:
    explicit TDetailForm(const nv::DetailModel& model, QWidget* owner = nullptr);

signals:
    void linkOpened(const QString& url);
};

}  // namespace nvtray
