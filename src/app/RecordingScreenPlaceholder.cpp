/*
 * Titles the placeholder after the recording kind, call or media, and keeps that kind.
 */
#include "app/RecordingScreenPlaceholder.h"

RecordingScreenPlaceholder::RecordingScreenPlaceholder(Kind kind, QWidget* parent)
    : PlaceholderPage(kind == Kind::call ? QStringLiteral("通话录音中") : QStringLiteral("媒体录音中"),
                      QStringLiteral("录音界面尚未完成：录音结束后将回到主界面。"), parent)
    , m_kind(kind)
{
}
