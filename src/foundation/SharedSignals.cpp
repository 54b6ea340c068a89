/*
 * Each accessor owns one function-local static signal, built on its first call (thread-safe since
 * C++11) and kept until the process exits, so every caller shares the same instance. The relays
 * hold an empty string or false until something accepts a value.
 */
#include "foundation/SharedSignals.h"

base::rx::BehaviorRelay<std::string>& languageMenuTitleRelay()
{
    static base::rx::BehaviorRelay<std::string> relay{std::string()};
    return relay;
}

base::rx::BehaviorRelay<std::string>& translationMenuTitleRelay()
{
    static base::rx::BehaviorRelay<std::string> relay{std::string()};
    return relay;
}

base::rx::PublishSubject<bool>& floatingWindowSwitchSubject()
{
    static base::rx::PublishSubject<bool> subject;
    return subject;
}

base::rx::PublishSubject<std::shared_ptr<KitRecordingDisplayModel>>& recordingDisplaySubject()
{
    static base::rx::PublishSubject<std::shared_ptr<KitRecordingDisplayModel>> subject;
    return subject;
}

base::rx::PublishSubject<AppSetting::Recording>& recordingSettingChangedSubject()
{
    static base::rx::PublishSubject<AppSetting::Recording> subject;
    return subject;
}

base::rx::BehaviorRelay<bool>& autoBackupEnableRelay()
{
    static base::rx::BehaviorRelay<bool> relay{false};
    return relay;
}

base::rx::BehaviorRelay<std::string>& searchTextRelay()
{
    static base::rx::BehaviorRelay<std::string> relay{std::string()};
    return relay;
}
