#pragma once

#include "device/EarbudsInfoModel.h"
#include "device/EarbudsModelType.h"
#include "device/protocol/EPCompositDevice.h"

#include "base/rx/Rx.h"

#include <atomic>
#include <deque>
#include <variant>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class CommandManager;

// The state of the dongle and the earbuds, as the dongle reports it. The receive side of
// the command protocol sets the properties on the HID thread; each setter mirrors the
// value into a relay or subject, which therefore emit on the HID thread: subscribers
// that touch screens observe on the main thread. When the HID link becomes ready the hub
// asks the dongle who it is; once serial number and address have both arrived it asks for
// the earbuds' address and looks the earbuds' model up on the business API, which picks
// the earbud packet header and is sent back to the dongle. It also tells whether the
// system's default sound devices are the dongle's.
class DongleKitManager : public std::enable_shared_from_this<DongleKitManager> {
public:
    struct Options {
        // Check the default sound devices at creation and on every change.
        bool watchSoundDevices = true;
    };

    // The one hub of the process, created on first use; CommandManager::sharedManager()
    // feeds it. It checks the sound devices only once watchSoundDevices() is called: the
    // sound server's library and connection are not needed for the first window.
    static DongleKitManager& shared();
    static std::shared_ptr<DongleKitManager> sharedPointer();
    // A hub of its own, for a command protocol made with CommandManager::create().
    static std::shared_ptr<DongleKitManager> create(Options options);
    ~DongleKitManager();

    DongleKitManager(const DongleKitManager&) = delete;
    DongleKitManager& operator=(const DongleKitManager&) = delete;

    // The protocol the hub sends its own commands through; CommandManager::create() sets it.
    void setCommandManager(std::weak_ptr<CommandManager> commands);

    // The sound-device check: publishes whether both defaults are the dongle's.
    void kitClosre();
    // Runs the check now and again on every change of the defaults, and when the sound
    // server goes away or is back; later calls do nothing.
    void watchSoundDevices();

    // Setters used by the command protocol's receive side.
    void setHidIOReady(bool ready);
    void setSppConnected(bool connected);
    void setSppConnectFail(bool failed);
    void setDevice(std::shared_ptr<EPCompositDevice> device);
    void setEarbudVer(const std::string& version);
    void setEarbudMac(const std::string& mac);
    void setCallState(bool inCall);
    void setEarbudMuteState(bool muted);
    void setDongleVersion(const std::string& version);
    void setDongleSN(const std::string& sn);
    void setDongleMac(const std::string& mac);
    void setConnectPairDeviceResult(bool ok);

    bool hidConnected() const;
    bool sppConnected() const;
    bool hidIOReady() const;
    bool sppConnectFail() const;
    std::shared_ptr<EPCompositDevice> device() const;
    std::string earbudVer() const;
    std::string earbudMac() const;
    bool callState() const;
    bool earbudMuteState() const;
    std::string dongleVersion() const;
    std::string dongleSN() const;
    std::string dongleMac() const;
    bool connectPairDeviceResult() const;
    std::optional<EarbudsInfoModel> earbudsInfo() const;

    const base::rx::BehaviorRelay<bool> SPPConnectedChangedSubject{false};
    const base::rx::BehaviorRelay<bool> HIDConnectedChangedSubject{false};
    const base::rx::BehaviorRelay<bool> SoundConnectedChangedSubject{false};
    // Nothing feeds or observes it; kept for the screens that may.
    const base::rx::PublishSubject<std::string> earbudsMacChangedSubject;
    const base::rx::BehaviorRelay<bool> earbudsMuteStateChangedSubject{false};
    const base::rx::BehaviorRelay<std::shared_ptr<EPCompositDevice>> earbudsDeviceChangedSubject{
        std::make_shared<EPCompositDevice>()};
    const base::rx::BehaviorRelay<bool> earbudsCallStateSubject{false};
    const base::rx::BehaviorRelay<EarbudsModelType> earbudsTypeChangedSubject{EarbudsModelType::other};
    // Empty until the earbuds have told their version: the hub makes none up.
    const base::rx::BehaviorRelay<std::string> earbudsVerChangedSubject{std::string()};
    const base::rx::PublishSubject<bool> earbudsSppConnectFailSubject;
    const base::rx::PublishSubject<std::string> dongleVersionChangedSubject;
    const base::rx::PublishSubject<std::string> dongleSNChangedSubject;
    const base::rx::PublishSubject<std::string> dongleMacChangedSubject;
    const base::rx::PublishSubject<bool> dongleConnectPairBudsResultSubject;
    // Record events between the recording engines and the record screens.
    const base::rx::PublishSubject<std::monostate> newRecordGenerateSubject;
    const base::rx::PublishSubject<std::string> reloadDetailRecordSubject;
    const base::rx::PublishSubject<std::string> deleteDetailRecordSubject;

private:
    explicit DongleKitManager(Options options);

    void start();
    std::shared_ptr<CommandManager> commands() const;
    void setHidConnected(bool connected);
    template <class T>
    void store(T& member, const T& value);
    void becameReady();
    void dongleIdentified();
    void lookUpEarbuds(const std::string& mac);
    void handleLookupResult(const nlohmann::json& result);

    const Options m_options;
    // The hub's own subscriptions (earbuds lookups).
    base::rx::DisposeBag m_bag;
    mutable std::mutex m_mutex;
    // Subscriptions of the current HID connection; replaced at each ready.
    std::unique_ptr<base::rx::DisposeBag> m_newBag;
    std::weak_ptr<CommandManager> m_commands;
    bool m_hidConnected = false;
    bool m_sppConnected = false;
    bool m_hidIOReady = false;
    std::atomic<bool> m_watchingSoundDevices{false};
    bool m_sppConnectFail = false;
    std::shared_ptr<EPCompositDevice> m_device = std::make_shared<EPCompositDevice>();
    std::string m_earbudVer;
    std::string m_earbudMac;
    bool m_callState = false;
    bool m_earbudMuteState = false;
    std::string m_dongleVersion;
    std::string m_dongleSN;
    std::string m_dongleMac;
    bool m_connectPairDeviceResult = false;
    std::optional<EarbudsInfoModel> m_earbudsInfo;
};
