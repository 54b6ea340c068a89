#pragma once

#include "base/rx/Rx.h"
#include "foundation/account/AppSetting.h"
#include "foundation/KitRecordingDisplayModel.h"

#include <memory>
#include <string>

// Notification names that engines, the command protocol and the screens share. Posted on
// base::NotificationCenter::defaultCenter() with no user information.
inline constexpr const char* KitA2DPRecordStartNotification = "KitA2DPRecordStartNotification";
inline constexpr const char* KitA2DPRecordStopNotification = "KitA2DPRecordStopNotification";
inline constexpr const char* KitCallRecordStartNotification = "KitCallRecordStartNotification";
inline constexpr const char* KitCallRecordStopNotification = "KitCallRecordStopNotification";
// The object is a std::vector<std::string> of the identifiers whose highlight changed.
inline constexpr const char* KitDetailCellHighlightChangeNotification = "KitDetailCellHighlightChangeNotification";
// The object is a std::string made with "Speaker %f \nMic %f".
inline constexpr const char* KitAudioTransferSpeedNotification = "KitAudioTransferSpeedNotification";

// Process-wide signals, each created on first use; none ever completes or fails.

// Display text of the item last chosen in a language menu (a language or a domain).
base::rx::BehaviorRelay<std::string>& languageMenuTitleRelay();
// Display text of the translation target language.
base::rx::BehaviorRelay<std::string>& translationMenuTitleRelay();
// true asks for the floating subtitle window, false for the main window.
base::rx::PublishSubject<bool>& floatingWindowSwitchSubject();
// The growing transcript of the running recording.
base::rx::PublishSubject<std::shared_ptr<KitRecordingDisplayModel>>& recordingDisplaySubject();
// Every write of the recording settings, also one that leaves them unchanged.
base::rx::PublishSubject<AppSetting::Recording>& recordingSettingChangedSubject();
// The automatic-backup switch, seeded from the stored settings when they load.
base::rx::BehaviorRelay<bool>& autoBackupEnableRelay();
// The record list's committed search text ("" for none); the detail marks its matches.
base::rx::BehaviorRelay<std::string>& searchTextRelay();
