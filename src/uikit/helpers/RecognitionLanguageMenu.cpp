#include "uikit/helpers/RecognitionLanguageMenu.h"

#include "foundation/account/LanguageCode.h"
#include "foundation/account/RecDomain.h"
#include "foundation/account/RecognitionDisplayNames.h"

#include <QAction>
#include <QMenu>
#include <QObject>

namespace {

// The first ten languages are languages proper; the rest are dialects.
constexpr size_t kLanguageCount = 10;

} // namespace

QMenu* RecognitionLanguageMenu::make(QWidget* parent, const std::function<void(const QString& title)>& chosen)
{
    auto* menu = new QMenu(QStringLiteral("语言选择"), parent);
    menu->setObjectName(QStringLiteral("languageMenu"));
    const auto addHeader = [](QMenu* to, const QString& title) { to->addAction(title)->setEnabled(false); };
    const auto addChoice = [&chosen](QMenu* to, const QString& title) {
        QObject::connect(to->addAction(title), &QAction::triggered, to, [chosen, title] { chosen(title); });
    };
    const auto& cases = LanguageCode::allCases();
    addHeader(menu, QStringLiteral("语言"));
    for (size_t i = 0; i < cases.size(); ++i) {
        if (i == kLanguageCount) {
            menu->addSeparator();
            addHeader(menu, QStringLiteral("方言"));
        }
        const QString title = QString::fromStdString(RecognitionDisplayNames::languageName(cases[i]));
        if (cases[i] == LanguageCode::cn) {
            // Mandarin is always chosen through one of its recognition domains.
            QMenu* domains = menu->addMenu(title);
            domains->setObjectName(QStringLiteral("domainMenu"));
            // A submenu is a window of its own and would keep the default font; it takes
            // the font its screen gives the menu, like the rest of the menu.
            domains->setAttribute(Qt::WA_WindowPropagation);
            for (const auto& domain : RecDomain::allCases())
                addChoice(domains, QString::fromStdString(RecognitionDisplayNames::domainName(domain)) + QStringLiteral("  "));
            continue;
        }
        addChoice(menu, title);
    }
    return menu;
}
