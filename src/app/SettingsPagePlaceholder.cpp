/*
 * The settings page's placeholder, with a one-line not-yet-finished note.
 */
#include "app/SettingsPagePlaceholder.h"

SettingsPagePlaceholder::SettingsPagePlaceholder(QWidget* parent)
    : PlaceholderPage(QStringLiteral("设置"), QStringLiteral("设置页尚未完成。"), parent)
{
}
