#pragma once

#include "speech/engines/KitRecordEngineBase.h"

// The call and the media recording engines of the running application. They exist from
// launch, not from the first screen that asks: a call the earbuds report must be
// recorded while no recording screen is open, and the dongle's answers to a start that
// a page sent must reach an engine. Main thread only.
class KitRecordingEngines {
public:
    // Makes both engines over the given dongle protocol and device-state hub, in place of
    // any made before, and makes them the protocol's call and media receivers.
    static void start(KitRecordEnginePeers peers);
    // Drops both engines; their recordings end without a record.
    static void stop();
};
