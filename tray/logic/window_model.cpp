/*
 * Turns what a closed window's controls held into the logic's result, and shortens a file name
 * step by step until it fits a line.
 */
#include "tray/logic/window_model.h"

namespace nv {

WindowResult ResultOf(const WindowModel& model, const WindowState& state) {
    WindowResult out;
    if (model.kind == WindowKind::Startup) return out;
    // A Turn Off window closed any way but OK is cancelled; one closed with OK falls through to
    // the choices.
    if (model.kind == WindowKind::TurnOff && state.closedBy != WindowClose::Ok) {
        out.result = kTurnOffCancelled;
        return out;
    }
    const WindowChoice* chosen = nullptr;
    // An index outside the choices leaves result 0.
    if (state.choice >= 0 && static_cast<size_t>(state.choice) < model.choices.size()) {
        chosen = &model.choices[static_cast<size_t>(state.choice)];
    }
    if (chosen != nullptr) {
        // A list choice takes the list index plus one: index 2 gives 3.
        out.result = chosen->withList ? state.timeListIndex + 1 : chosen->result;
    }
    const AllowBox& box = model.allowBox;
    // A box tied to a choice counts only while that choice is selected.
    bool boxEnabled = box.visible && (!box.enabledOnlyWithChoice || (chosen != nullptr && chosen->enablesAllowBox));
    out.allowProcess = boxEnabled && state.allowBoxTicked;
    return out;
}

namespace {

// "name.extension" shortened as the one-file line does, step by step; empty when it cannot
// be shortened further.
std::string ShortenStep(const std::string& stem, const std::string& extension, size_t stemKeep) {
    return stem.substr(0, stemKeep) + ".." + extension;
}

}  // namespace

std::string FitFileLine(const std::string& name, const std::string& typeName, bool* keepType,
                        const std::function<bool(const std::string&)>& fits) {
    *keepType = !typeName.empty() && fits(name + " (" + typeName + ")");
    if (*keepType) return name;
    if (fits(name)) return name;
    size_t dot = name.rfind('.');
    // A name without a dot, or with only a leading one like ".profile", is all stem.
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    // ".abcdefghij" becomes ".abcde..".
    if (extension.size() > 8) extension = extension.substr(0, 6) + "..";
    // Stems of 5 characters or fewer are returned as they are, fitting or not.
    if (stem.size() <= 5) return stem + extension;
    // "reportfinal.docx" first tries "reportfin...docx", then drops a stem character per try down
    // to 5, returned even if it still does not fit.
    size_t keep = stem.size() >= 2 ? stem.size() - 2 : 0;
    std::string line = ShortenStep(stem, extension, keep);
    while (!fits(line) && keep > 5) {
        --keep;
        line = ShortenStep(stem, extension, keep);
    }
    return line;
}

}  // namespace nv
