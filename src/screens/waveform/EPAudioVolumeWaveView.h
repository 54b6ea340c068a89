#pragma once

#include "screens/waveform/LiveVolumeView.h"

// The live volume strip of the recording screens (680 × 36): 1-point bars 2 points apart,
// dotted idle halves and a centre line.
class EPAudioVolumeWaveView : public LiveVolumeView {
    Q_OBJECT
public:
    explicit EPAudioVolumeWaveView(const QRect& frame, QWidget* parent = nullptr);

protected:
    QColor backgroundColor() const override;
    QColor waveColor() const override;
    QColor dotColor() const override;
    QColor centreLineColor() const override;
};
