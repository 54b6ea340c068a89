#include "screens/waveform/EPAudioVolumeWaveView.h"

#include "uikit/Asset.h"

EPAudioVolumeWaveView::EPAudioVolumeWaveView(const QRect& frame, QWidget* parent)
    : LiveVolumeView(frame, Style{2, 0.5, 1, 2, 4, 0.5, true, true}, parent)
{
}

QColor EPAudioVolumeWaveView::backgroundColor() const { return Asset::Darktrans_Alpha_64().color(); }
QColor EPAudioVolumeWaveView::waveColor() const { return Asset::Greytone_NormalD6().color(); }
QColor EPAudioVolumeWaveView::dotColor() const { return Asset::Greytone_NormalD7().color(); }
QColor EPAudioVolumeWaveView::centreLineColor() const { return Asset::Emphtone_Normal().color(); }
