#include "screens/waveform/KitOnlyRecordView.h"

#include "uikit/Asset.h"

KitOnlyRecordView::KitOnlyRecordView(const QRect& frame, QWidget* parent)
    : LiveVolumeView(frame, Style{6, 1, 2, 6, 6, 1, false, false}, parent)
{
}

QColor KitOnlyRecordView::backgroundColor() const
{
    // Light appearance: white veil; dark: black veil.
    const bool light = palette().color(QPalette::Window).lightness() >= 128;
    return light ? QColor(255, 255, 255, 163) : QColor(0, 0, 0, 163);
}
QColor KitOnlyRecordView::waveColor() const { return Asset::Greytone_NormalD6().color(); }
QColor KitOnlyRecordView::dotColor() const { return Asset::Greytone_NormalD7().color(); }
