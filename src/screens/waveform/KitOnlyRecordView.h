#pragma once

#include "screens/waveform/LiveVolumeView.h"

// The large live volume view of the record-only layout (680 × 188): 2-point bars 6 points
// apart and dotted idle right half.
class KitOnlyRecordView : public LiveVolumeView {
    Q_OBJECT
public:
    explicit KitOnlyRecordView(const QRect& frame, QWidget* parent = nullptr);

protected:
    QColor backgroundColor() const override;
    QColor waveColor() const override;
    QColor dotColor() const override;
};
