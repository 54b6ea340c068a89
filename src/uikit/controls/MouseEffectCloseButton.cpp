/*
 * A title-less SimpleBackImageButton fixed to the alert_close style and sized by its default
 * picture.
 */
#include "uikit/controls/MouseEffectCloseButton.h"

#include "uikit/Asset.h"
#include "uikit/helpers/DrawingHelper.h"

MouseEffectCloseButton::MouseEffectCloseButton(QWidget* parent) : SimpleBackImageButton(QString(), parent)
{
    setCustomType(SimpleBackImageType::alert_close);
    setToolTip(QStringLiteral("关闭"));
}

QSize MouseEffectCloseButton::sizeHint() const
{
    const QSize picture = DrawingHelper::pixelSize(Asset::bt_alert_close_default().image());
    // A missing or empty picture gives 24 x 24.
    return picture.isEmpty() ? QSize(24, 24) : picture;
}
