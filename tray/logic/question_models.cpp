// The windows of the notification window class as data: texts by kind, operation and list.
#include <algorithm>
#include <cctype>

#include "tray/logic/question_desk.h"
#include "tray/logic/tray_core.h"

namespace nv {
namespace {

// Every key is put under "NotifyForm.", so T("btnOK", "OK") yields the key "NotifyForm.btnOK"
// paired with the English text "OK". All the helpers below build their keys through this one
// function.
TrText T(std::string key, std::string english) { return TrText{"NotifyForm." + std::move(key), std::move(english)}; }

// One of four texts by operation and list, keyed control + "." + variant.
struct Four {
    // The four texts are chosen by position. Each brace list passed to Pick must give them in this
    // order: delete/custom, delete/system, modify/custom, modify/system.
    const char* deleteCustom;
    const char* deleteSystem;
    const char* modifyCustom;
    const char* modifySystem;
};
// Appends the variant to the control name. Example: control "lblAskCaption" with isDelete false
// and isCustom true gives the key "NotifyForm.lblAskCaption.ModifyCustom" and the third text of
// the list.
TrText Pick(const std::string& control, const Four& texts, bool isDelete, bool isCustom) {
    if (isDelete) return isCustom ? T(control + ".DeleteCustom", texts.deleteCustom) : T(control + ".DeleteSystem", texts.deleteSystem);
    return isCustom ? T(control + ".ModifyCustom", texts.modifyCustom) : T(control + ".ModifySystem", texts.modifySystem);
}
// Chooses by list only, with the suffix ".Custom" or ".System"; the operation does not change the
// text.
TrText ByList(const std::string& control, const char* custom, const char* system, bool isCustom) {
    return isCustom ? T(control + ".Custom", custom) : T(control + ".System", system);
}
// Chooses by operation only, with the suffix ".Delete" or ".Modify"; the list does not change the
// text.
TrText ByOperation(const std::string& control, const char* del, const char* mod, bool isDelete) {
    return isDelete ? T(control + ".Delete", del) : T(control + ".Modify", mod);
}

// The %s stays in both texts here. The ask text goes to windows whose countdown ends with
// protection enabled, the info text to the others.
const char* kCountdownInfo = "This window automatically disappears in %s second(s).";
const char* kCountdownAsk = "File protection will be automatically enabled in %s second(s).";

// With seconds of zero or less, the countdown, paused and stop texts stay unset, while the OK
// button is always given. The ask flag only picks which countdown text is used.
void CommonParts(WindowModel& m, int seconds, bool ask) {
    m.countdownSeconds = seconds;
    if (seconds > 0) {
        m.countdownText = ask ? T("Timer.Ask", kCountdownAsk) : T("Timer.Info", kCountdownInfo);
        m.countdownPaused = T("Timer.Paused", "Countdown paused");
        m.stopCountdown = T("btnStopCountdown", "Stop Countdown");
    }
    m.okButton = T("btnOK", "OK");
}

// Fills the parts shared by the four question kinds. The kind builders that run after it read
// isDelete and isCustom from the data again, not from the model. The learn link takes the delete
// or modify address from the settings and passes it through WithLanguage with the language.
void FileParts(WindowModel& m, const TNotifyWinData& d, const TraySettings& s, const std::string& lng) {
    m.isDelete = d.isDelete;
    m.isCustom = d.isCustom;
    m.file = d.file;
    m.process = d.process;
    m.fileDetailButton = T("btnFileDetail", "Details");
    m.processDetailButton = T("btnProcessDetail", "Details");
    m.learnLink = WindowLink{T("lnkLearn", "Learn how..."), WithLanguage(d.isDelete ? s.learnDeleteUrl : s.learnModifyUrl, lng)};
}

// "Always allow this process to delete/modify %extension% files"; no box without an extension.
AllowBox MakeAllowBox(const TNotifyWinData& d, bool onlyWithChoice) {
    AllowBox box;
    // DisplayExtension upper-cases and may shorten the extension, so "a.doc" shows as ".DOC".
    box.extension = DisplayExtension(d.file.name);
    // Folders and names without a usable extension never show the box, even when the choice that
    // enables it is picked.
    box.visible = !d.isFolder && !box.extension.empty();
    // Ask windows pass true, which ties the box to the allow choice; info windows pass false.
    box.enabledOnlyWithChoice = onlyWithChoice;
    box.text = AllowProcessBoxText();
    // The first "%extension%" (11 characters) in the English text is replaced. For "a.doc",
    // "...modify %extension% files" becomes "...modify .DOC files". Text without the marker is
    // left as it is.
    for (std::string* text : {&box.text.english}) {
        size_t at = text->find("%extension%");
        if (at != std::string::npos) text->replace(at, 11, box.extension);
    }
    return box;
}

// The link number goes unchanged to ReferAddress: 2 from the one-file info window, 1 from the
// start-up window.
void Friends(WindowModel& m, const TraySettings& s, const std::string& lng, int linkNumber) {
    m.friendsText = T("lblFriends", "Tell your friends how Norvane keeps their files safe.");
    m.referLink = WindowLink{T("lnkRefer", "Refer a Friend \xC2\xBB"), ReferAddress(s.referUrl, linkNumber, lng)};
}

// Shared by the one-file ask and info windows. HelpQuestionAttack serves the two attack windows,
// with plural wording and its own key.
TrText HelpQuestionOneFile(bool isDelete) {
    return ByOperation("lblHelpQuestion", "Do you want to delete this file/folder?",
                       "Do you want to modify this file/folder?", isDelete);
}
TrText HelpQuestionAttack(bool isDelete) {
    return ByOperation("lblAHelpQuestion", "Do you want to delete this file(s)?", "Do you want to modify this file(s)?",
                       isDelete);
}

// One-file question window with two choices, protect first and preselected. Only the allow choice
// enables the allow box, and MakeAllowBox ties the box to that choice.
void AskOne(WindowModel& m, const TNotifyWinData& d) {
    const bool del = d.isDelete, cus = d.isCustom;
    m.panel = "ConfirmPanel";
    m.redLook = true;
    m.caption = Pick("lblAskCaption",
                     {"Attempt to delete a protected file/folder detected!", "Attempt to delete a system file detected!",
                      "Attempt to modify a protected file/folder detected!", "Attempt to modify a system file detected!"},
                     del, cus);
    m.hint = Pick("lblAskHint",
                  {"An attempt is being made to delete a file/folder that you have selected for protection.",
                   "An attempt is being made to delete a system file whose deletion might cause damage of your operating system.",
                   "An attempt is being made to modify a file/folder that you have selected for protection.",
                   "An  attempt is being made to modify a system file whose modification might cause damage to your operating system."},
                  del, cus);
    m.header = ByList("lblAskHeader", "Protected custom file/folder:", "Protected system file:", cus);
    m.processLine = ByOperation("lblAskProcess", "is about to be deleted by this process:",
                                "is about to be modified by this process:", del);
    m.helpQuestion = HelpQuestionOneFile(del);
    m.choiceLine = T("lblAskSelect", "Select an action:");
    WindowChoice protect;
    protect.result = kAnswerProtect;
    protect.text = ByList("rbAskProtect", "Protect this custom file/folder (Recommended)",
                          "Protect this system file (Recommended)", cus);
    WindowChoice allow;
    allow.result = kAnswerAllow;
    allow.enablesAllowBox = true;
    allow.text = Pick("rbAskAllow",
                      {"Allow deletion of this custom file/folder", "Allow deletion of this system file/folder",
                       "Allow modification of this custom file/folder", "Allow modification of this system file"},
                      del, cus);
    // The vector order fixes the choice indices: preselected 0 is protect, and index 1 is the
    // allow choice.
    m.choices = {protect, allow};
    m.preselected = 0;
    m.allowBox = MakeAllowBox(d, true);
}

// Continuous-attack question window with three choices. The first choice also shows the file name
// between its two texts. The silence choice carries the time-span list and sets no result of its
// own here.
void AskAttack(WindowModel& m, const TNotifyWinData& d) {
    const bool del = d.isDelete, cus = d.isCustom;
    m.panel = "AConfirmPanel";
    m.redLook = true;
    m.caption = Pick("lblACaption",
                     {"Attempt to delete protected files detected!", "Attempt to delete system files detected!",
                      "Attempt to modify protected files detected!", "Attempt to modify system files detected!"},
                     del, cus);
    m.hint = Pick("lblAHint",
                  {"An attempt is being made to delete files/folders that you have selected for protection.",
                   "An attempt is being made to delete system files whose deleting might cause damage of your operating system.",
                   "An attempt is being made to modify files/folders that you have selected for protection.",
                   "An attempt is being made to modify system files whose modification might cause damage of your operating system."},
                  del, cus);
    m.header = ByList("lblAHeader", "Attacked protected file/folder:", "Attacked system file:", cus);
    m.processLine = ByOperation("lblAProcess", "is about to be deleted by this process:",
                                "is about to be modified by this process:", del);
    m.helpQuestion = HelpQuestionAttack(del);
    m.choiceLine = T("lblASelect", "Select an action:");
    WindowChoice oneFile;
    oneFile.result = kAnswerProtect;
    oneFile.text = T("rbAOneFile", "Protect");
    oneFile.fileName = d.file.name;
    oneFile.textAfter = ByList("lblAOneFileAfter", "and notify me about each protected file/folder under this attack",
                               "and notify me about each system file under this attack", cus);
    WindowChoice allow;
    allow.result = kAnswerAllow;
    allow.enablesAllowBox = true;
    allow.text = Pick("rbAAllow",
                      {"Allow deletion of this protected file/folder", "Allow deletion of this system file",
                       "Allow modification of this protected file", "Allow modification of this system file"},
                      del, cus);
    // Only system-list files get the damage warning beside the allow choice.
    if (!cus) allow.note = T("lblAAllowWarn", "(May cause damage to your computer)");
    WindowChoice silence;
    silence.withList = true;
    silence.text = ByList("rbASilence", "Protect all protected files/folders && don't notify me",
                          "Protect all system files && don't notify me ", cus);
    silence.note = T("lblARecommended", "(Recommended)");
    m.choices = {oneFile, allow, silence};
    // Preselects the choice that matches the previous answer. kAnswerProtect gives 0 (one file),
    // kAnswerAllow gives 1 (allow), and any other value, none included, gives 2 (silence).
    m.preselected = d.previousAnswer == kAnswerProtect ? 0 : d.previousAnswer == kAnswerAllow ? 1 : 2;
    m.timeList = AttackSpanTexts();
    m.allowBox = MakeAllowBox(d, true);
}

// One-file information window after a block: no choices and no red look, plus the refer-a-friend
// text with link number 2. The allow box is shown without being tied to a choice.
void InfoOne(WindowModel& m, const TNotifyWinData& d, const TraySettings& s, const std::string& lng) {
    const bool del = d.isDelete, cus = d.isCustom;
    m.panel = "InfoPanel";
    m.caption = ByOperation("lblInfoCaption", "Attempt to delete a file/folder blocked!",
                            "Attempt to modify a file/folder blocked!", del);
    m.hint = Pick("lblInfoHint",
                  {"Norvane has just blocked an attempt to delete a file/folder that you have selected for protection.",
                   "Norvane has just blocked an attempt to delete a system file/folder whose deleting might cause serious damage to your operating system.",
                   "Norvane has just blocked an attempt to modify a file/folder that you have selected for protection.",
                   "Norvane has just blocked an attempt to modify a system file/folder whose modifying might cause serious damage to your operating system."},
                  del, cus);
    m.header = ByList("lblInfoHeader", "Protected custom file/folder:", "Protected system file/folder:", cus);
    m.processLine = ByOperation("lblInfoProcess", "was about to be deleted by this process:",
                                "was about to be modified by this process:", del);
    m.helpQuestion = HelpQuestionOneFile(del);
    Friends(m, s, lng, 2);
    m.allowBox = MakeAllowBox(d, false);
}

void InfoAttack(WindowModel& m, const TNotifyWinData& d) {
    const bool del = d.isDelete, cus = d.isCustom;
    m.panel = "AInfoPanel";
    m.redLook = true;
    m.caption = Pick("lblAInfoCaption",
                     {"Attempts to delete protected files blocked!", "Attempts to delete system files blocked!",
                      "Attempts to modify protected files blocked!", "Attempts to modify system files blocked!"},
                     del, cus);
    // Custom files get a second line that depends on the operation. System files get one fixed
    // line whatever the operation.
    if (cus) {
        m.secondLine = ByOperation("lblAInfoSecond", "Your files have been saved from deletion!",
                                   "Your files have been saved from modification!", del);
    } else {
        m.secondLine = T("lblAInfoSecond.System", "Your computer has been saved from serious damage!");
    }
    m.hint = Pick("lblAInfoCaptionHint",
                  {"Norvane blocked repeated attempts to delete files/folders that you have selected for protection.",
                   "Norvane blocked repeated attempts to delete system files/folders whose deletion might damage your operating system.",
                   "Norvane blocked repeated attempts to modify files/folders that you have selected for protection.",
                   "Norvane blocked repeated attempts to modify system files/folders whose modification might have damaged your operating system."},
                  del, cus);
    m.header = ByList("lblAInfoHeader", "Attacked protected file/folder:", "Attacked system file:", cus);
    m.choiceLine = ByList("lblAInfoChoice", "Protect all protected files/folders and:", "Protect all system files and:", cus);
    m.processLine = ByOperation("lblAInfoProcess", "was about to be deleted by this process:",
                                "was about to be modified by this process:", del);
    m.helpQuestion = HelpQuestionAttack(del);
    WindowChoice silence;
    silence.withList = true;
    silence.text = T("rbAInfoSilence", "Don't notify me about this continuous attack");
    silence.note = T("lblAInfoRecommended", "(Recommended)");
    WindowChoice each;
    each.result = kAnswerProtect;
    each.text = T("rbAInfoEach", "Notify me about attacks on each file/folder");
    // Silence comes first here, the reverse of the order in the attack question window.
    m.choices = {silence, each};
    // A previous kAnswerProtect preselects index 1 (notify about each file). Every other value
    // preselects index 0 (silence).
    m.preselected = d.previousAnswer == kAnswerProtect ? 1 : 0;
    m.timeList = AttackSpanTexts();
    m.allowBox = MakeAllowBox(d, false);
}

}  // namespace

// MakeAllowBox starts from a copy of this text and fills in the extension.
TrText AllowProcessBoxText() {
    return T("cbAllowProcess", "Always allow this process to delete/modify %extension% files");
}

// Returns the last extension with its dot, upper-cased. It returns empty when there is no dot or
// the dot is the last character. Example: "a.b.docx" gives ".DOCX", five characters, so it is
// kept. "x.backup" gives ".BACKUP", which is longer than five, so its first four characters plus
// ".." are kept: ".BAC..".
std::string DisplayExtension(const std::string& fileName) {
    size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot + 1 >= fileName.size()) return {};
    std::string ext = fileName.substr(dot);
    // Casting through unsigned char keeps bytes above 127 from reaching toupper as negative
    // values.
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (ext.size() > 5) ext = ext.substr(0, 4) + "..";
    return ext;
}

// Five entries in the order of span items 1 to 5; the last is the one without a fixed length. Both
// attack windows use this same list.
std::vector<TrText> AttackSpanTexts() {
    return {T("lbTime.1", "for the next 5 minutes"), T("lbTime.2", "for the next 15 minutes"),
            T("lbTime.3", "for the next 30 minutes"), T("lbTime.4", "for the next 60 minutes"),
            T("lbTime.5", "until computer reboots")};
}

// Builds a question window model: shared file parts first, then the countdown, then the kind's own
// texts. Ask windows count 60 seconds, the one-file info window 15 and the attack info window 20.
// Any other kind gets only the file parts.
WindowModel TQuestionDesk::BuildModel(const TNotifyWinData& data) const {
    WindowModel m;
    m.kind = data.kind;
    // Missing callbacks fall back to default settings and the language "en", so a model can be
    // built from a partial context.
    const TraySettings settings = context_.settings ? context_.settings() : TraySettings{};
    const std::string lng = context_.language ? context_.language() : "en";
    FileParts(m, data, settings, lng);
    switch (data.kind) {
        case WindowKind::AskOne:
            CommonParts(m, 60, true);
            AskOne(m, data);
            break;
        case WindowKind::AskAttack:
            CommonParts(m, 60, true);
            AskAttack(m, data);
            break;
        case WindowKind::InfoOne:
            CommonParts(m, 15, false);
            InfoOne(m, data, settings, lng);
            break;
        case WindowKind::InfoAttack:
            CommonParts(m, 20, false);
            InfoAttack(m, data);
            break;
        default:
            break;
    }
    return m;
}

// Start-up window: a 10-second info countdown, the protection state, the three counts from
// LoadStatistics, and the refer-a-friend link with number 1.
WindowModel TQuestionDesk::StartupModel(const StartupStats& stats) const {
    WindowModel m;
    m.kind = WindowKind::Startup;
    m.panel = "StartUpPanel";
    const TraySettings settings = context_.settings ? context_.settings() : TraySettings{};
    const std::string lng = context_.language ? context_.language() : "en";
    CommonParts(m, 10, false);
    m.caption = T("lblStartCaption", "Your computer is secure!");
    // With no mode callback the mode is taken as 1, so the status reads enabled. Any mode above
    // zero counts as enabled.
    const int mode = context_.mode ? context_.mode() : 1;
    m.statusText = mode > 0 ? T("lblStartStatus.Enabled", "System and files protection is enabled.")
                            : T("lblStartStatus.Disabled", "System and files protection is disabled.");
    m.protectedCount = stats.protectedCount;
    m.protectedCountLink = WindowLink{T("lblStartProtected", "Protected system files:"), WithLanguage(settings.dbCountUrl, lng)};
    m.userItemCount = stats.userItemCount;
    m.userItemLabel = T("lblStartUser", "User-defined items:");
    m.savedCount = stats.savedCount;
    // The label is chosen by whether the weekly saved count is zero.
    m.savedLabel = stats.savedCount != 0 ? T("lblStartSaved.Some", "Files saved within last week")
                                         : T("lblStartSaved.None", "Files that have been deleted past week");
    // Both help links have an empty address and carry only a number, 10 and 11.
    m.helpLinks = {WindowLink{T("btnStartHelp1", "What is protected?"), "", 10},
                   WindowLink{T("btnStartHelp2", "What are user-defined items?"), "", 11}};
    Friends(m, settings, lng, 1);
    return m;
}

// Model for closing the tray. It skips CommonParts, so it has no countdown, and it sets its own OK
// and Cancel buttons with Cancel as the default.
WindowModel TurnOffModel() {
    WindowModel m;
    m.kind = WindowKind::TurnOff;
    m.panel = "CloseTrayPanel";
    m.redLook = true;
    m.caption = T("lblCloseCaption", "Closing Application - No Protection");
    m.secondLine = T("lblCloseWarning", "Your system and files will not be protected against deletion/modification!");
    m.choiceLine = T("lblCloseChoice", "Re-enable system and files protection:");
    WindowChoice reboot;
    reboot.result = kTurnOffReboot;
    reboot.text = T("rbCloseReboot", "On computer reboot");
    reboot.note = T("lblCloseRebootNote", "Norvane will start protecting your computer again upon reboot.");
    WindowChoice in;
    in.withList = true;
    in.text = T("rbCloseIn", "In");
    in.note = T("lblCloseInNote", "Norvane will resume your system and files protection in the selected time period.");
    WindowChoice user;
    user.result = kTurnOffUserRequest;
    user.text = T("rbCloseUser", "On user's request only");
    user.note = T("lblCloseUserNote", "Norvane will not protect your system and files until you manually start the application.");
    // Reboot is preselected. The "In" choice sets no result here and goes with the minute list.
    m.choices = {reboot, in, user};
    m.preselected = 0;
    const char* minutes[] = {"1 minute", "2 minutes", "3 minutes", "4 minutes", "5 minutes",
                             "10 minutes", "20 minutes", "30 minutes", "60 minutes"};
    // Keys run from cbCloseTime.1 to cbCloseTime.9 (index plus one), matching the nine entries of
    // minutes.
    for (int i = 0; i < 9; ++i) m.timeList.push_back(T("cbCloseTime." + std::to_string(i + 1), minutes[i]));
    m.okButton = T("btnOK", "OK");
    m.cancelButton = T("btnCancel", "Cancel");
    m.cancelIsDefault = true;
    return m;
}

}  // namespace nv
