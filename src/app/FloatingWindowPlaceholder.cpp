#include "app/FloatingWindowPlaceholder.h"

FloatingWindowPlaceholder::FloatingWindowPlaceholder(QWidget* parent)
    : PlaceholderPage(QStringLiteral("悬浮字幕"), QStringLiteral("悬浮字幕窗口尚未完成。"), parent)
{
    // Above ordinary windows, like a status window.
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("悬浮字幕"));
    resize(420, 160);
}
