/*
 * Gives the device placeholder page its title and its not-yet-finished notice.
 */
#include "app/DevicePagePlaceholder.h"

DevicePagePlaceholder::DevicePagePlaceholder(QWidget* parent)
    : PlaceholderPage(QStringLiteral("设备"), QStringLiteral("设备页尚未完成：电量、连接状态和配对列表将显示在这里。"), parent)
{
}
