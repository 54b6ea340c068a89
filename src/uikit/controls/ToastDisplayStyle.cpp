/*
 * Maps a toast style to its box colour: success and error get their own tones, while normal and
 * any other value get grey.
 */
#include "uikit/controls/ToastDisplayStyle.h"

#include "uikit/Asset.h"

QColor toastBoxColor(ToastDisplayStyle style)
{
    switch (style) {
    case ToastDisplayStyle::success:
        return Asset::Succtone_Normal().color();
    case ToastDisplayStyle::error:
        return Asset::Errortone_Normal().color();
    case ToastDisplayStyle::normal:
        break;
    }
    return Asset::Greytone_NormalD4().color();
}
