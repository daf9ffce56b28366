// What one window of the notification window class shows, as plain data: the Qt layer draws
// it and hands back a WindowResult. The logic builds it (question_desk.h, tray_core.h) and
// reads the result with ResultOf, so the rules of every kind live here and are tested
// without a display.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tray/logic/file_details.h"
#include "tray/logic/tr_text.h"

namespace nv {

enum class WindowKind : uint8_t {
    Startup = 0,     // StartUpPanel, green, 10 s
    AskOne = 1,      // ConfirmPanel, red, 60 s
    AskAttack = 2,   // AConfirmPanel, red, 60 s
    InfoOne = 3,     // InfoPanel, green, 15 s
    InfoAttack = 4,  // AInfoPanel, red, 20 s
    TurnOff = 5,     // CloseTrayPanel, red, no countdown
};

// The answer values of the windows and the answer cache.
inline constexpr int kAnswerProtect = -1;
inline constexpr int kAnswerAllow = -2;
inline constexpr int kAnswerPending = -3;   // a window for the process is queued or open
inline constexpr int kAnswerOneFile = -4;   // answered in a one-file window
inline constexpr int kAnswerSilenced = 0;   // silenced until the cache entry's expiry
// Turn Off results.
inline constexpr int kTurnOffCancelled = 0;
inline constexpr int kTurnOffReboot = -1;
inline constexpr int kTurnOffUserRequest = -2;

// One radio choice. A choice with a list takes its result from the list: index + 1.
struct WindowChoice {
    int result = 0;           // meaningful when !withList
    TrText text;              // "Protect this custom file/folder (Recommended)"
    std::string fileName;     // shown after the text ("Protect" + name and type), may be empty
    TrText textAfter;         // "and notify me about each ..."; may be empty
    TrText note;              // a line under it: description, warning, "(Recommended)"
    bool withList = false;    // the time list sits right after the text
    bool enablesAllowBox = false;  // the allow-process box is enabled only with this choice
};

// The allow-process box ("Always allow this process to delete/modify .EXT files").
struct AllowBox {
    bool visible = false;           // false for files without an extension
    bool enabledOnlyWithChoice = false;  // Ask windows: only while the allow choice is selected
    TrText text;                    // "%extension%" replaced in the English form; a window puts it into the translation
    std::string extension;          // as shown: upper case, dot included, shortened
};

// A link of the window; the address is complete ("%lng" replaced, "t=N" appended).
struct WindowLink {
    TrText text;
    std::string url;     // empty: a help topic
    int helpTopic = 0;   // help topics of the window designer (start-up window: 10, 11)
};

struct WindowModel {
    WindowKind kind = WindowKind::Startup;
    std::string panel;      // "StartUpPanel", "ConfirmPanel", ...
    bool redLook = false;   // false: green look
    int countdownSeconds = 0;  // 0: no countdown bar
    TrText countdownText;      // "%s" is the remaining seconds
    TrText countdownPaused;    // "Countdown paused"
    TrText stopCountdown;      // "Stop Countdown"

    bool isDelete = true;
    bool isCustom = true;
    TFileDetailedInfo file;     // the protected file (kinds 1..4)
    TFileDetailedInfo process;  // the process (kinds 1..4)

    TrText caption;        // first line
    TrText secondLine;     // kind 4: "Your files have been saved ..."; kind 5: warning
    TrText hint;
    TrText header;         // "Protected custom file/folder:", "Attacked system file:"
    TrText processLine;    // "is about to be deleted by this process:"
    TrText choiceLine;     // "Select an action:", "Protect all system files and:"
    TrText helpQuestion;   // "Do you want to delete this file/folder?"
    std::optional<WindowLink> learnLink;  // "Learn how..." next to the help question
    TrText friendsText;                   // kinds 0 and 3
    std::optional<WindowLink> referLink;  // "Refer a Friend »"

    std::vector<WindowChoice> choices;
    int preselected = 0;              // index into choices
    std::vector<TrText> timeList;     // the list of the choice withList
    int timeListIndex = 0;
    AllowBox allowBox;

    // Kind 0: the start-up status.
    TrText statusText;
    int64_t protectedCount = 0;
    std::optional<WindowLink> protectedCountLink;  // "DBCountURL"
    int64_t userItemCount = 0;
    TrText userItemLabel;
    int64_t savedCount = 0;
    TrText savedLabel;
    std::vector<WindowLink> helpLinks;  // start-up window: topics 10 and 11

    TrText okButton;        // "OK"
    TrText cancelButton;    // kind 5 only; empty otherwise
    bool cancelIsDefault = false;  // kind 5: "Cancel" is bold
    TrText fileDetailButton;
    TrText processDetailButton;
};

// How a window was closed.
enum class WindowClose { Ok, CloseButton, Countdown, Cancel };

// What the window's controls held when it closed.
struct WindowState {
    int choice = 0;          // index into WindowModel::choices
    int timeListIndex = 0;
    bool allowBoxTicked = false;
    WindowClose closedBy = WindowClose::Ok;
};

// What a window hands back to the logic.
struct WindowResult {
    int result = 0;
    bool allowProcess = false;  // the allow-process box was ticked (and counted)
};

// The result of a window from its state, by the rules of its kind: kinds 1..4 read their
// choices whichever way they closed; kind 5 counts only OK; the box counts only where it is
// visible and enabled for the chosen choice.
WindowResult ResultOf(const WindowModel& model, const WindowState& state);

// The name as a line of limited width shows it: fits(text) says whether a text fits. First
// the type name is dropped (returned in *keepType), then the name is shortened.
std::string FitFileLine(const std::string& name, const std::string& typeName, bool* keepType,
                        const std::function<bool(const std::string&)>& fits);

}  // namespace nv
