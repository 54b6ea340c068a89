/*
 * The record page's placeholder, titled "记录", with a note that records will appear here.
 */
#include "app/RecordPagePlaceholder.h"

RecordPagePlaceholder::RecordPagePlaceholder(QWidget* parent)
    : PlaceholderPage(QStringLiteral("记录"), QStringLiteral("记录页尚未完成：录音记录的列表和详情将显示在这里。"), parent)
{
}
