#pragma once

#include <QString>

#include <functional>

class QMenu;
class QWidget;

// The recognition-language menu of the recording screens, the floating window and the
// device page: the languages under "语言", the dialects under "方言", and Mandarin as a
// submenu of its recognition domains. A domain's item is its name followed by two
// spaces, so a title alone tells a domain from a language. The menu only reports the
// chosen title; what a choice changes is up to the caller.
class RecognitionLanguageMenu {
public:
    // Object names: "languageMenu" for the menu, "domainMenu" for Mandarin's submenu.
    static QMenu* make(QWidget* parent, const std::function<void(const QString& title)>& chosen);
};
