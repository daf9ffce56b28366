/*
 * Routes every window text through one translator pointer held here, and passes the English
 * through unchanged when none is set. TranslateWindow reads the named child objects into a
 * TWindowTexts record, hands it to the translator in a single call, then writes the results back
 * in the same order. OpenAddress fills in the language code, then either calls the opener hook
 * that tests install or opens the address on the desktop.
 */
#include "center/ui/ui_texts.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QUrl>
#include <QWidget>

#include "center/ui/pic_button.h"
#include "common/log/log.h"
#include "common/translator/translator.h"

namespace nv {
namespace {

// Set and read on the GUI thread only.
const TTranslator2* g_translator = nullptr;
// When set, OpenAddress passes it the address with the language already filled in, and the desktop
// is not used; an empty function means the desktop handles the address.
std::function<void(const QString&)> g_opener;

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }
QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// An object without the property reads as 0, so it counts as translatable unless it was marked by
// MarkRuntimeText.
bool IsRuntimeText(const QObject* object) { return object->property("nvTag").toInt() == kRuntimeTextTag; }

}  // namespace

void SetUiTranslator(const TTranslator2* translator) { g_translator = translator; }
const TTranslator2* UiTranslator() { return g_translator; }

QString Tr(const char* english, const char* key) {
    // A null key becomes an empty QString, so the two overloads behave the same when no key is
    // given.
    return Tr(QString::fromUtf8(english), key != nullptr ? QString::fromUtf8(key) : QString());
}

QString Tr(const QString& english, const QString& key) {
    // An empty text (a status not shown yet) has nothing to translate.
    if (g_translator == nullptr || (english.isEmpty() && key.isEmpty())) return english;
    return FromUtf8(g_translator->Tr(Utf8(english), Utf8(key)));
}

QString LanguageCode() {
    if (g_translator == nullptr) return "en";
    const std::string code = g_translator->CurrentShortName();
    // An empty short name falls back to "en", the same as having no translator.
    return code.empty() ? QString("en") : FromUtf8(code);
}

void TranslateWindow(QWidget* window) {
    if (g_translator == nullptr || window == nullptr) return;
    TWindowTexts texts;
    texts.Name = Utf8(window->objectName());
    texts.Caption = Utf8(window->windowTitle());
    // Runs parallel to texts.Components: both are pushed together at the end of each accepted
    // iteration, so index i names the same control in both.
    std::vector<QObject*> objects;
    for (QObject* object : window->findChildren<QObject*>()) {
        if (object->objectName().isEmpty() || object->objectName().startsWith("qt_") || IsRuntimeText(object)) continue;
        TWindowComponent c;
        c.Name = Utf8(object->objectName());
        // The picture button is tested before the label and generic button branches, so it is read
        // as a picture button even if a later cast would also match it.
        if (auto* button = qobject_cast<TPicBtnUTF8*>(object)) {
            c.Type = TWindowComponent::Kind::PictureButton;
            c.Caption = Utf8(button->Text());
        } else if (auto* label = qobject_cast<QLabel*>(object)) {
            c.Caption = Utf8(label->text());
            c.Hint = Utf8(label->toolTip());
        } else if (auto* pushable = qobject_cast<QAbstractButton*>(object)) {
            c.Caption = Utf8(pushable->text());
            c.Hint = Utf8(pushable->toolTip());
        } else if (auto* combo = qobject_cast<QComboBox*>(object)) {
            c.Type = TWindowComponent::Kind::ComboBox;
            for (int i = 0; i < combo->count(); ++i) c.Items.push_back(Utf8(combo->itemText(i)));
            c.ItemIndex = combo->currentIndex();
        } else if (auto* action = qobject_cast<QAction*>(object)) {
            c.Type = TWindowComponent::Kind::MenuItem;
            c.Caption = Utf8(action->text());
        } else {
            // Named objects of other kinds, such as layouts or plain widgets, are neither sent nor
            // written back.
            continue;
        }
        texts.Components.push_back(std::move(c));
        objects.push_back(object);
    }
    // The translator edits the record in place; the write-back below relies on it keeping the
    // count and order of Components.
    g_translator->TranslateWindow(texts);
    window->setWindowTitle(FromUtf8(texts.Caption));
    // Uses the same cast order as the read, so each object is written through the branch that read
    // it.
    for (size_t i = 0; i < objects.size(); ++i) {
        const TWindowComponent& c = texts.Components[i];
        QObject* object = objects[i];
        if (auto* button = qobject_cast<TPicBtnUTF8*>(object)) {
            button->SetText(FromUtf8(c.Caption));
        } else if (auto* label = qobject_cast<QLabel*>(object)) {
            label->setText(FromUtf8(c.Caption));
            // An empty hint keeps the current tool tip instead of clearing it.
            if (!c.Hint.empty()) label->setToolTip(FromUtf8(c.Hint));
        } else if (auto* pushable = qobject_cast<QAbstractButton*>(object)) {
            pushable->setText(FromUtf8(c.Caption));
            if (!c.Hint.empty()) pushable->setToolTip(FromUtf8(c.Hint));
        } else if (auto* combo = qobject_cast<QComboBox*>(object)) {
            // Stops at the smaller count: with 3 items and 2 translations, item 2 keeps its old
            // text. ItemIndex is not written back.
            for (int j = 0; j < combo->count() && j < static_cast<int>(c.Items.size()); ++j) {
                combo->setItemText(j, FromUtf8(c.Items[static_cast<size_t>(j)]));
            }
        } else if (auto* action = qobject_cast<QAction*>(object)) {
            action->setText(FromUtf8(c.Caption));
        }
    }
}

void MarkRuntimeText(QObject* control) { control->setProperty("nvTag", kRuntimeTextTag); }

// Replaces every occurrence; "a?l=%lng" with code "de" gives "a?l=de".
QString WithLanguage(QString address) { return address.replace("%lng", LanguageCode()); }

void SetAddressOpener(std::function<void(const QString&)> opener) { g_opener = std::move(opener); }

void OpenAddress(const QString& address) {
    const QString target = WithLanguage(address);
    if (g_opener) {
        g_opener(target);
        return;
    }
    // A failure to open is only logged; the caller gets no result.
    if (!QDesktopServices::openUrl(QUrl(target))) LogWarning("OpenAddress: cannot open " + Utf8(target));
}

}  // namespace nv
