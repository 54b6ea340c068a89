/*
 * Sets up the large record-only live volume strip: 6-point pitch, 2-point strokes, dots only on
 * the right half, no centre line, greytone colours on the window veil.
 */
#include "screens/waveform/KitOnlyRecordView.h"

#include "uikit/Asset.h"

KitOnlyRecordView::KitOnlyRecordView(const QRect& frame, QWidget* parent)
    : LiveVolumeView(frame, Style{6, 1, 2, 6, 6, 1, false, false}, parent)
{
}

QColor KitOnlyRecordView::backgroundColor() const { return appearanceVeil(); }
QColor KitOnlyRecordView::waveColor() const { return Asset::Greytone_NormalD6().color(); }
QColor KitOnlyRecordView::dotColor() const { return Asset::Greytone_NormalD7().color(); }
