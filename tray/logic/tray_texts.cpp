/*
 * Defines the tray's translatable texts and gathers all of them for the language packs.
 * AllTrayTexts builds start-up, question, info, Turn Off, service, install-mode, icon, password
 * and detail models through the tray's own builders, using a SilentTrayView and a desk whose mode
 * it sets. Each model's texts go into a Collector, which keeps one entry per key in order of first
 * arrival, so the output order follows the order of the calls.
 */
#include "tray/logic/tray_texts.h"

#include <map>

#include "tray/logic/question_desk.h"
#include "tray/logic/silent_tray_view.h"
#include "tray/logic/tray_core.h"

namespace nv {
namespace {

TrText Key(const std::string& key, std::string english) { return TrText{key, std::move(english)}; }

// The first English seen for a key wins and later texts with that key are dropped; texts_ keeps
// the order of first arrival.
class Collector {
public:
    void Add(const TrText& t) {
        // Texts with an empty key or empty English are skipped, so unused fields of a model add
        // nothing.
        if (t.key.empty() || t.english.empty()) return;
        if (seen_.emplace(t.key, t.english).second) texts_.push_back(t);
    }
    void Add(const std::vector<TrText>& list) {
        for (const auto& t : list) Add(t);
    }
    void Add(const WindowModel& m) {
        for (const TrText* t : {&m.countdownText, &m.countdownPaused, &m.stopCountdown, &m.caption, &m.secondLine,
                                &m.hint, &m.header, &m.processLine, &m.choiceLine, &m.helpQuestion, &m.friendsText,
                                &m.statusText, &m.userItemLabel, &m.savedLabel, &m.okButton, &m.cancelButton, &m.fileDetailButton,
                                &m.processDetailButton}) {
            Add(*t);
        }
        // Only links the model actually has contribute their text.
        for (const auto* link : {&m.learnLink, &m.referLink, &m.protectedCountLink}) {
            if (*link) Add((*link)->text);
        }
        for (const auto& link : m.helpLinks) Add(link.text);
        for (const auto& c : m.choices) {
            Add(c.text);
            Add(c.textAfter);
            Add(c.note);
        }
        Add(m.timeList);
        // The box text as keyed, before the extension is put in.
        if (!m.allowBox.text.key.empty()) Add(AllowProcessBoxText());
    }
    std::vector<TrText> Take() { return std::move(texts_); }

private:
    std::map<std::string, std::string> seen_;
    std::vector<TrText> texts_;
};

}  // namespace

std::vector<MenuItemText> TrayMenuTexts() {
    auto item = [](const char* name, const char* english, int mode = -1) {
        // Each key is "TrayForm.<name>_Caption", e.g. "TrayForm.mnuOpen_Caption"; items without a
        // mode keep -1.
        return MenuItemText{name, Key(std::string("TrayForm.") + name + "_Caption", english), mode};
    };
    return {item("mnuOpen", "Open Norvane Center"),  item("mnuMode", "Protection Mode"),
            item("mnuMode3", "Deny Mode", 3),        item("mnuMode2", "Deny && Report Mode", 2),
            item("mnuMode1", "Ask Mode", 1),         item("mnuMode0", "Protection Disabled", 0),
            item("mnuUpdate", "Check for Update"),   item("mnuSettings", "Settings"),
            item("mnuHelp", "Help"),                 item("mnuAbout", "About"),
            item("mnuInstallMode", "Install Mode"),  item("mnuTurnOff", "Turn Off")};
}

PasswordPromptTexts MakePasswordPromptTexts() {
    return {Key("EnterPwd.lblTitle_Caption", "Enter Password"),
            Key("EnterPwd.lblText_Caption", "Access to this application is password protected. Please enter the password:"),
            Key("EnterPwd.lblText.Invalid", "You have entered an invalid password. Please try again:"),
            Key("EnterPwd.lblPassword_Caption", "Password:"),
            Key("EnterPwd.btnOK_Caption", "OK"),
            Key("EnterPwd.btnCancel_Caption", "Cancel")};
}

DetailModel MakeDetailModel(const TFileDetailedInfo& info, const TraySettings& settings, const std::string& language) {
    DetailModel d;
    d.caption = Key("DetailForm.lblCaption", "Information about %s");
    // Only the English form gets the name in place of the first "%s"; the key stays the same.
    if (size_t at = d.caption.english.find("%s"); at != std::string::npos) d.caption.english.replace(at, 2, info.name);
    d.name = info.name;
    d.iconPath = info.fullPath;
    d.folderIcon = info.isFolder;
    auto row = [&](const char* control, const char* label, const std::string& value) {
        // Each row's key is "DetailForm.<control>_Caption", paired with the field's value.
        d.rows.emplace_back(Key(std::string("DetailForm.") + control + "_Caption", label), value);
    };
    row("lblName", "Name:", info.name);
    row("lblType", "Type:", info.typeName);
    row("lblProduct", "Product:", info.product);
    row("lblDescription", "Description:", info.description);
    row("lblCompany", "Company:", info.company);
    row("lblLocation", "Location:", info.folder);
    row("lblSize", "Size:", info.size);
    row("lblCreated", "Created:", info.created);
    row("lblAccessed", "Accessed:", info.accessed);
    row("lblOriginalName", "Original name:", info.originalName);
    row("lblInternalName", "Internal name:", info.internalName);
    row("lblLanguage", "Language:", info.language);
    row("lblVersion", "File version:", info.version);
    row("lblNotes", "Notes:", info.notes);
    d.moreInfo = Key("DetailForm.lnkMoreInfo_Caption", "More info about this file...");
    // The More info link carries the name percent-encoded into the configured address.
    d.moreInfoUrl = MoreInfoAddress(settings.moreInfoUrl, info.name, language);
    d.closeButton = Key("DetailForm.btnClose_Caption", "Close");
    return d;
}

std::vector<TrText> AllTrayTexts() {
    Collector c;
    SilentTrayView view;
    int mode = 1;
    DeskContext context;
    // The desk reads the mode through this lambda, so setting mode before each StartupModel call
    // yields the texts of both modes.
    context.mode = [&mode] { return mode; };
    context.systemDataPath = context.userDataPath = context.userProcsPath = "-";
    TQuestionDesk desk(view, context);
    for (int m : {1, 0}) {
        mode = m;
        // Two modes times two saved counts give four start-up models.
        for (int64_t saved : {0, 1}) c.Add(desk.StartupModel(StartupStats{0, 0, saved}));
    }
    // Four kinds, delete or modify, custom or not: sixteen window models.
    for (WindowKind kind : {WindowKind::AskOne, WindowKind::AskAttack, WindowKind::InfoOne, WindowKind::InfoAttack}) {
        for (bool isDelete : {true, false}) {
            for (bool isCustom : {true, false}) {
                TNotifyWinData d;
                d.kind = kind;
                d.isDelete = isDelete;
                d.isCustom = isCustom;
                d.file.name = "a.txt";
                c.Add(desk.BuildModel(d));
            }
        }
    }
    c.Add(TrText{"NotifyForm.FolderType", "Folder"});
    c.Add(TurnOffModel());
    for (auto variant : {ServiceDialogVariant::NotActive, ServiceDialogVariant::NotRunning, ServiceDialogVariant::StillNotRunning}) {
        ServiceDialogModel s = MakeServiceDialogModel(variant);
        c.Add({s.title, s.text, s.question, s.actionButton, s.exitButton});
    }
    InstallModeModel im = MakeInstallModeModel();
    c.Add({im.title, im.warning, im.choiceLine, im.note, im.okButton, im.cancelButton});
    c.Add(im.periods);
    for (const auto& item : TrayMenuTexts()) c.Add(item.text);
    // Install mode off and on in modes 0 and 1 give four icon states, each with a hint and an
    // install-mode menu item.
    for (bool on : {false, true}) {
        for (int m : {0, 1}) {
            IconInputs in;
            in.installMode = on;
            in.mode = m;
            TrayIconState s = ChooseIconState(in);
            c.Add({s.hint, s.installModeItem});
        }
    }
    c.Add({ServiceHintText(true), ServiceHintText(false), UpdateBalloonTitle(), UpdateBalloonText(false),
           UpdateBalloonText(true)});
    PasswordPromptTexts p = MakePasswordPromptTexts();
    c.Add({p.title, p.text, p.invalidText, p.label, p.okButton, p.cancelButton});
    DetailModel detail = MakeDetailModel(TFileDetailedInfo{}, TraySettings{}, "en");
    // The caption is added with "%s" kept, since MakeDetailModel put the name into its English; no
    // earlier add uses this key, so this form wins.
    c.Add(TrText{detail.caption.key, "Information about %s"});
    // Rows contribute only their labels; the values are file data.
    for (const auto& row : detail.rows) c.Add(row.first);
    c.Add({detail.moreInfo, detail.closeButton});
    return c.Take();
}

}  // namespace nv
