/*
 * Keeps the dongle and earbud state behind one mutex and mirrors each change into the header's
 * relays and subjects. Setters hold the lock only to compare or write, then log and emit outside
 * it, so a subscriber that calls a getter on the same thread does not deadlock on the
 * non-recursive mutex. setHidIOReady(true) starts a chain: becameReady subscribes to serial number
 * and address, then asks the dongle; a complete pair leads to dongleIdentified; the earbuds'
 * address leads to lookUpEarbuds on the main queue, and handleLookupResult publishes the model
 * type and hands it to the command protocol. Callbacks hold only weak pointers, so they stop once
 * the hub is gone.
 */
#include "device/DongleKitManager.h"

#include "device/audio/AudioDevice.h"
#include "foundation/log/LogHelper.h"
#include "device/protocol/CommandManager.h"
#include "network/APIRequest.h"
#include "network/NetworkError.h"

#include "base/MainQueue.h"

namespace {

std::string boolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

DongleKitManager& DongleKitManager::shared()
{
    return *sharedPointer();
}

// The shared hub starts without the sound-device watch; it begins only when watchSoundDevices() is
// called.
std::shared_ptr<DongleKitManager> DongleKitManager::sharedPointer()
{
    // Lives for the whole process.
    static auto* instance = new std::shared_ptr<DongleKitManager>(create({.watchSoundDevices = false}));
    return *instance;
}

std::shared_ptr<DongleKitManager> DongleKitManager::create(Options options)
{
    // The constructor is private, so std::make_shared cannot reach it. start() runs only after the
    // shared_ptr owns the hub, because watchSoundDevices uses weak_from_this, which is empty
    // before then.
    std::shared_ptr<DongleKitManager> hub(new DongleKitManager(options));
    hub->start();
    return hub;
}

DongleKitManager::DongleKitManager(Options options)
    : m_options(options)
    , m_newBag(std::make_unique<base::rx::DisposeBag>())
{
}

DongleKitManager::~DongleKitManager() = default;

void DongleKitManager::start()
{
    if (m_options.watchSoundDevices)
        watchSoundDevices();
}

void DongleKitManager::watchSoundDevices()
{
    // exchange returns the old value, so only the first caller across all threads goes on.
    if (m_watchingSoundDevices.exchange(true))
        return;
    // Runs once now so the relay holds the current state before any change arrives.
    kitClosre();
    const std::weak_ptr<DongleKitManager> weakSelf = weak_from_this();
    // The listener holds only a weak pointer: it neither keeps the hub alive nor touches it once
    // destroyed.
    auto check = [weakSelf] {
        if (const auto self = weakSelf.lock())
            self->kitClosre();
    };
    AudioDevice::addDefaultDeviceListener(check, check);
}

// Properties are written from the HID thread and the main thread.
template <class T>
void DongleKitManager::store(T& member, const T& value)
{
    std::lock_guard lock(m_mutex);
    member = value;
}

void DongleKitManager::setCommandManager(std::weak_ptr<CommandManager> commands)
{
    std::lock_guard lock(m_mutex);
    m_commands = std::move(commands);
}

std::shared_ptr<CommandManager> DongleKitManager::commands() const
{
    std::lock_guard lock(m_mutex);
    return m_commands.lock();
}

void DongleKitManager::kitClosre()
{
    KITLOG("input/output change");
    const bool ready = AudioDevice::defaultDevicesAreUSB();
    // A BehaviorRelay emits on every accept, so each check is published, including one that leaves
    // readiness unchanged.
    SoundConnectedChangedSubject.accept(ready);
    KITLOG("Kit Audio Ready " + boolText(ready));
}

void DongleKitManager::setHidIOReady(bool ready)
{
    {
        std::lock_guard lock(m_mutex);
        // A repeat of the same value returns without a log line or an emission.
        if (m_hidIOReady == ready)
            return;
        m_hidIOReady = ready;
    }
    KITLOG("HID IO Ready " + boolText(ready));
    if (ready) {
        becameReady();
        return;
    }
    // Both links went with the dongle: both are settled before either is announced, so
    // that an observer of the one does not find the other still up.
    bool hidWasConnected;
    {
        std::lock_guard lock(m_mutex);
        hidWasConnected = m_hidConnected;
        m_hidConnected = false;
        m_sppConnected = false;
    }
    // HID is announced down only if it had been up, while SPP is always announced down.
    if (hidWasConnected) {
        KITLOG("Hid Connected " + boolText(false));
        HIDConnectedChangedSubject.accept(false);
    }
    KITLOG("SPP Connected " + boolText(false));
    SPPConnectedChangedSubject.accept(false);
}

void DongleKitManager::becameReady()
{
    // Serial numbers and addresses are paired in arrival order: the first of each, then
    // the second of each, and so on.
    struct Pairing {
        std::mutex mutex;
        std::deque<std::string> serialNumbers;
        std::deque<std::string> addresses;
    };
    // Held by shared pointer so that both subscriptions and pairUp use the same queues; it lives
    // as long as the subscriptions in the bag.
    auto pairing = std::make_shared<Pairing>();
    const std::weak_ptr<DongleKitManager> weakSelf = weak_from_this();
    auto pairUp = [pairing, weakSelf] {
        {
            std::lock_guard lock(pairing->mutex);
            // Waits until each queue holds a value. For SN, SN, MAC, the MAC pairs with the first
            // SN and the second SN waits for the next MAC.
            if (pairing->serialNumbers.empty() || pairing->addresses.empty())
                return;
            // The values themselves are dropped: setDongleSN and setDongleMac have already stored
            // them, so only the count of pairs matters here.
            pairing->serialNumbers.pop_front();
            pairing->addresses.pop_front();
        }
        if (const auto self = weakSelf.lock())
            self->dongleIdentified();
    };
    // Built before taking m_mutex and swapped in under it, so subscribing never happens while the
    // lock is held.
    auto bag = std::make_unique<base::rx::DisposeBag>();
    dongleSNChangedSubject
        .subscribe([pairing, pairUp](const std::string& sn) {
            {
                std::lock_guard lock(pairing->mutex);
                pairing->serialNumbers.push_back(sn);
            }
            pairUp();
        })
        .disposed(*bag);
    dongleMacChangedSubject
        .subscribe([pairing, pairUp](const std::string& mac) {
            {
                std::lock_guard lock(pairing->mutex);
                pairing->addresses.push_back(mac);
            }
            pairUp();
        })
        .disposed(*bag);
    {
        // The previous connection's subscriptions end when its bag goes, outside the lock.
        std::lock_guard lock(m_mutex);
        m_newBag.swap(bag);
    }
    bag.reset();
    // Sent only after both subscriptions are in place, so replies through the publish subjects,
    // which keep no last value, cannot be missed.
    if (const auto link = commands()) {
        link->getDongleKitSN();
        link->getDongleKitMac();
        link->getDongleKitVersion();
    }
}

void DongleKitManager::dongleIdentified()
{
    // setHidConnected ignores repeats, so a second pair on the same connection does not announce
    // HID again.
    setHidConnected(true);
    if (const auto link = commands())
        link->getHeadsetMac();
}

void DongleKitManager::setHidConnected(bool connected)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_hidConnected == connected)
            return;
        m_hidConnected = connected;
    }
    KITLOG("Hid Connected " + boolText(connected));
    HIDConnectedChangedSubject.accept(connected);
}

void DongleKitManager::setSppConnected(bool connected)
{
    // Unlike setHidConnected, this logs and emits on every call, even when the value does not
    // change.
    store(m_sppConnected, connected);
    KITLOG("SPP Connected " + boolText(connected));
    SPPConnectedChangedSubject.accept(connected);
}

void DongleKitManager::setSppConnectFail(bool failed)
{
    bool turnedOn;
    {
        std::lock_guard lock(m_mutex);
        // Fires only on the false-to-true edge: true then true reports once, and a false in
        // between lets the next true report again.
        turnedOn = failed && !m_sppConnectFail;
        m_sppConnectFail = failed;
    }
    if (!turnedOn)
        return;
    KITLOG("Spp Connect fail " + boolText(true));
    earbudsSppConnectFailSubject.onNext(true);
    // A failed SPP connection is also published as SPP down.
    setSppConnected(false);
}

void DongleKitManager::setDevice(std::shared_ptr<EPCompositDevice> device)
{
    store(m_device, device);
    earbudsDeviceChangedSubject.accept(device);
}

void DongleKitManager::setEarbudVer(const std::string& version)
{
    store(m_earbudVer, version);
    earbudsVerChangedSubject.accept(version);
}

void DongleKitManager::setEarbudMac(const std::string& mac)
{
    bool lookUp;
    {
        std::lock_guard lock(m_mutex);
        m_earbudMac = mac;
        // The address is stored in every case; the lookup runs only while the HID IO is ready and
        // SPP is not connected.
        lookUp = !m_sppConnected && m_hidIOReady;
    }
    if (lookUp)
        lookUpEarbuds(mac);
}

void DongleKitManager::lookUpEarbuds(const std::string& mac)
{
    // Requests start on the main thread, where the API client's session lives; this keeps
    // the HID thread from ever waiting for the main thread.
    const std::weak_ptr<DongleKitManager> weakSelf = weak_from_this();
    // mac is captured by value because the referenced string may be gone when the main queue runs
    // the block.
    base::MainQueue::async([weakSelf, mac] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        // observeOnMain makes handleLookupResult run on the main thread, not on the thread that
        // completes the request.
        requestHeadsetInfo({mac})
            .observeOnMain()
            .subscribe(
                [weakSelf](const nlohmann::json& result) {
                    if (const auto hub = weakSelf.lock())
                        hub->handleLookupResult(result);
                },
                // A failed lookup leaves the model as it was.
                [](base::rx::Error) {})
            .disposed(self->m_bag);
    });
}

void DongleKitManager::handleLookupResult(const nlohmann::json& result)
{
    // Anything but an object is ignored; an empty object means unknown earbuds: type other, and
    // SPP down.
    if (!result.is_object())
        return;
    if (result.empty()) {
        earbudsTypeChangedSubject.accept(EarbudsModelType::other);
        setSppConnected(false);
        return;
    }
    // Each member is decoded separately, and a member that fails to decode is logged and skipped.
    // With several members, each emits its type and the last one decoded stays in m_earbudsInfo.
    for (const auto& [key, value] : result.items()) {
        EarbudsInfoModel model;
        try {
            model = EarbudsInfoModel::decode(value);
        } catch (const std::exception&) {
            KITLOG(errorMessage(std::current_exception()));
            continue;
        }
        {
            std::lock_guard lock(m_mutex);
            m_earbudsInfo = model;
        }
        const auto type = earbudsModelTypeFromHeadsetType(model.headset_type);
        const auto link = commands();
        // earbudType is set before the relay emits, so subscribers that read the protocol see the
        // new type.
        if (link)
            link->earbudType = static_cast<int32_t>(rawValue(type));
        earbudsTypeChangedSubject.accept(type);
        // The type other is published but never sent to the dongle.
        if (type != EarbudsModelType::other && link)
            link->setHeadsetModelType(rawValue(type));
    }
}

void DongleKitManager::setCallState(bool inCall)
{
    store(m_callState, inCall);
    earbudsCallStateSubject.accept(inCall);
}

void DongleKitManager::setEarbudMuteState(bool muted)
{
    store(m_earbudMuteState, muted);
    earbudsMuteStateChangedSubject.accept(muted);
}

void DongleKitManager::setDongleVersion(const std::string& version)
{
    store(m_dongleVersion, version);
    dongleVersionChangedSubject.onNext(version);
}

void DongleKitManager::setDongleSN(const std::string& sn)
{
    store(m_dongleSN, sn);
    dongleSNChangedSubject.onNext(sn);
}

void DongleKitManager::setDongleMac(const std::string& mac)
{
    store(m_dongleMac, mac);
    dongleMacChangedSubject.onNext(mac);
}

void DongleKitManager::setConnectPairDeviceResult(bool ok)
{
    store(m_connectPairDeviceResult, ok);
    dongleConnectPairBudsResultSubject.onNext(ok);
}

// Each getter takes the lock and returns a copy, so the value stays consistent with writes from
// the HID thread.
#define SK_HUB_GETTER(type, name, member)                                                                     \
    type DongleKitManager::name() const                                                                       \
    {                                                                                                         \
        std::lock_guard lock(m_mutex);                                                                        \
        return member;                                                                                        \
    }

SK_HUB_GETTER(bool, hidConnected, m_hidConnected)
SK_HUB_GETTER(bool, sppConnected, m_sppConnected)
SK_HUB_GETTER(bool, hidIOReady, m_hidIOReady)
SK_HUB_GETTER(bool, sppConnectFail, m_sppConnectFail)
SK_HUB_GETTER(std::shared_ptr<EPCompositDevice>, device, m_device)
SK_HUB_GETTER(std::string, earbudVer, m_earbudVer)
SK_HUB_GETTER(std::string, earbudMac, m_earbudMac)
SK_HUB_GETTER(bool, callState, m_callState)
SK_HUB_GETTER(bool, earbudMuteState, m_earbudMuteState)
SK_HUB_GETTER(std::string, dongleVersion, m_dongleVersion)
SK_HUB_GETTER(std::string, dongleSN, m_dongleSN)
SK_HUB_GETTER(std::string, dongleMac, m_dongleMac)
SK_HUB_GETTER(bool, connectPairDeviceResult, m_connectPairDeviceResult)
SK_HUB_GETTER(std::optional<EarbudsInfoModel>, earbudsInfo, m_earbudsInfo)

#undef SK_HUB_GETTER
