// The texts and links of the windows: every text passes through the process's translator
// (English when none is set), windows are translated as a whole by their controls' names,
// and addresses open in the default browser with "%lng" replaced by the language code.
#pragma once

#include <QString>

#include <functional>
#include <string>

class QObject;
class QWidget;

namespace nv {

class TTranslator2;

// The translator the windows use; not owned, null for the built-in English texts. Set it on
// the GUI thread before the first window.
void SetUiTranslator(const TTranslator2* translator);
const TTranslator2* UiTranslator();

// The translation of an English text (key: "Form.Control.Variant" or none).
QString Tr(const char* english, const char* key = nullptr);
QString Tr(const QString& english, const QString& key = {});
// The current language's short name; "en" when none is chosen.
QString LanguageCode();

// Translates a window as a whole: its caption under N + "." + N + "_Caption" (N: its object
// name), each named control's caption or text under N + "." + C + "_Caption" and its tool
// tip under "_Hint", a picture button's text under "_Text", a combo box's items under
// "_Items" and a named action's text under "_Caption". Controls with the property
// "nvTag" = 666 hold texts filled at run time and are left alone.
void TranslateWindow(QWidget* window);

// Marks a control whose text is filled at run time (tag 666): TranslateWindow leaves it.
void MarkRuntimeText(QObject* control);

// Opens an address in the default browser after replacing "%lng" by the language code.
void OpenAddress(const QString& address);
QString WithLanguage(QString address);
// Tests and the screenshot program catch the addresses instead of starting a browser.
void SetAddressOpener(std::function<void(const QString&)> opener);

}  // namespace nv
