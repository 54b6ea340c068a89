#pragma once

#include "speech/RecordingEngineFixture.h"

#include "app/AppDelegate.h"
#include "app/KitWindowController.h"

#include <memory>

// A media recording with the whole application around it: the simulated dongle, the fake
// speech service and business API, the main window of a signed-in user who has seen the
// welcome guide, and the floating window it gives way to.
class FloatingRecordingFixture : public speechtest::RecordingEngineFixture {
protected:
    // Signs the user in, launches the application without its device link or tray icon,
    // and shows its main window.
    void startSignedInApplication();
    void endApplication();

    std::unique_ptr<KitWindowController> window;
    std::unique_ptr<AppDelegate> delegate;
};
