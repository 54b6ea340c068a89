#pragma once

#include "foundation/records/EPSentenceModel.h"

#include <memory>
#include <vector>

// One bubble of the live transcript. A default-made model is the empty one that the
// recording engines send when a session stops.
class KitRecordingDisplayModel {
public:
    bool isFinal = false;
    double height = 0;
    bool isSpeaker = true;
    std::vector<std::shared_ptr<EPSentenceModel>> sentences;
};
