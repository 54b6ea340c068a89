#include "screens/waveform/EPAudioVolumeWaveView.h"

#include "uikit/Asset.h"

EPAudioVolumeWaveView::EPAudioVolumeWaveView(const QRect& frame, QWidget* parent)
    : LiveVolumeView(frame, Style{2, 0.5, 1, 2, 4, 0.5, true, true}, parent)
{
}

// The grey bars are drawn on the veil of the window's appearance: on the black veil of a
// light window they were grey on dark grey and could hardly be seen.
QColor EPAudioVolumeWaveView::backgroundColor() const { return appearanceVeil(); }
QColor EPAudioVolumeWaveView::waveColor() const { return Asset::Greytone_NormalD6().color(); }
QColor EPAudioVolumeWaveView::dotColor() const { return Asset::Greytone_NormalD7().color(); }
QColor EPAudioVolumeWaveView::centreLineColor() const { return Asset::Emphtone_Normal().color(); }
