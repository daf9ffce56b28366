// The center's translator: made once on the GUI thread, kept for the life of the program,
// and switched when the Settings page saves another language.
#pragma once

#include <string>
#include <vector>

namespace nvcenter {

// Loads the language packs and chooses the initial language; texts stay English on failure.
void InitTranslator();
// The languages' long names and the index of the current one (English alone without packs).
std::vector<std::string> LanguageNames();
int CurrentLanguageIndex();
// Switches to the language of that long name; true when the texts changed.
bool SwitchLanguage(const std::string& longName);

}  // namespace nvcenter
