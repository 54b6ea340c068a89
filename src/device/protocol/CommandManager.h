#pragma once

#include "device/hid/HidManager.h"
#include "device/hid/HidManagerDelegate.h"
#include "device/protocol/CommandManagerA2dpDelegate.h"
#include "device/protocol/CommandManagerHFPDelegate.h"
#include "device/protocol/CommandManagerPairListDelegate.h"
#include "device/protocol/EPClassicDevice.h"
#include "device/protocol/EPCompositDevice.h"
#include "device/protocol/HidCommand.h"
#include "device/protocol/LongPacketAssembler.h"

#include "base/DispatchQueue.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <vector>

class DongleKitManager;
class QTimer;

// The dongle protocol: builds every dongle and earbud command and sends them through the
// HID transport, one packet at most every 50 ms, in the order they were queued; it is
// also the transport's delegate and receives the dongle's reports on the HID thread,
// where it joins long packets and acts on each report: it updates the device-state hub,
// the earbuds' status and the pairing list, hands recorded audio and command results to
// its delegates and measures the audio transfer speed.
class CommandManager : public HidManagerDelegate, public std::enable_shared_from_this<CommandManager> {
public:
    // The pause after every packet: the link's only flow control.
    static constexpr auto kSendInterval = std::chrono::milliseconds(50);
    // Period of the audio transfer speed report while a recording runs.
    static constexpr auto kSpeedInterval = std::chrono::milliseconds(2000);
    // KitAudioTransferSpeedNotification is posted every period with the text
    // "Speaker %f \nMic %f" (bytes per second) as object.

    // The one instance over the shared transport, feeding DongleKitManager::shared(); the
    // first call starts the HID link.
    static CommandManager& sharedManager();
    // A manager over the given transport, installed as its delegate. Reports update the
    // given hub, which sends its own commands through this manager; without a hub the
    // state reports only change the manager itself.
    static std::shared_ptr<CommandManager> create(HidManager& hidManager,
                                                  std::shared_ptr<DongleKitManager> hub = nullptr);
    ~CommandManager() override;

    CommandManager(const CommandManager&) = delete;
    CommandManager& operator=(const CommandManager&) = delete;

    // Attributes: [length][type][value], length counting the type byte and the value.
    static std::vector<uint8_t> dataForAttributeUint8Value(uint8_t type, uint8_t value);
    static std::vector<uint8_t> dataForDefaultAttributeWithUint8Value(uint8_t value);
    static std::vector<uint8_t> dataForAttributeData(uint8_t type, std::span<const uint8_t> bytes);
    static std::vector<uint8_t> dataForAttributeWithoutValue(uint8_t type);
    static std::vector<uint8_t> dataForAttributeUint32Value(uint8_t type, uint32_t value);
    // The value is given as hex digits, two per byte; a last unpaired digit is ignored and
    // a pair that is not hex gives 0.
    static std::vector<uint8_t> dataForAttributeString(uint8_t type, const std::string& hexDigits);
    // The attributes of a payload as items [type][value...]; none for an empty payload.
    // A truncated last attribute is dropped.
    static std::vector<std::vector<uint8_t>> getAttriArrayWithPayload(std::span<const uint8_t> payload);
    // True when the first item has type 1 and value 1.
    static bool getCommandStatus(const HidCommand& command);
    // "%02x " per byte, for log lines.
    static std::string hexval(std::span<const uint8_t> bytes);

    // Queues a packet and returns at once; answers arrive as reports. Any thread.
    void sendCommand(HidCommand command);
    // Drops the packets not sent yet, for harnesses that feed reports faster than the
    // link could ever answer them.
    void clearQueueForTesting();

    // Dongle commands.
    void getDongleKitMac();
    void getDongleKitSN();
    void getDongleKitVersion();
    void getHeadsetMac();
    void setHeadsetModelType(int64_t type);
    void getPairList();
    void deleteHeadsetPair(const EPClassicDevice& device);
    void connectHeadset(const EPClassicDevice& device);
    void startCallRecord();
    void stopCallRecord();
    void startA2dpRecord();
    void stopA2dpRecord();
    void observeA2dpPlayState(bool observe);
    void setEarbudsMute(bool mute);
    void getEarbudsMuteState();

    // Earbud commands.
    void getBudVersion();
    void sendNotifyDeviceStatus();
    void getHeadsetPairList();
    void deviceOperate(bool connect, const std::array<uint8_t, 6>& macData);

    // HidManagerDelegate, on the HID thread.
    void onDeviceConnected() override;
    void onDeviceDisconnected() override;
    // One input report: reports that are not 64 bytes long are ignored.
    void onReceiveData(std::span<const uint8_t> report) override;

    // The earbuds' own connection list (earbud report 0x5A11): a connection to anything
    // but the dongle is dropped.
    void handleDeviceManageResponse(std::span<const uint8_t> payload);

    // The transfer-speed timer; it runs on the HID thread whoever starts it.
    void startSpeedAnalyze();
    void stopSpeedAnalyze();
    // Posts the speed over the last period and starts counting again.
    void calculateAvgSpeed();

    // Delegates are held weakly; calls made on the main thread fetch the delegate when
    // they run, so one replaced in between gets the call and one gone gets nothing.
    void setHfpDelegate(std::weak_ptr<CommandManagerHFPDelegate> delegate);
    void setA2dpDelegate(std::weak_ptr<CommandManagerA2dpDelegate> delegate);
    void setPairDelegate(std::weak_ptr<CommandManagerPairListDelegate> delegate);
    std::shared_ptr<CommandManagerHFPDelegate> hfpDelegate() const;
    std::shared_ptr<CommandManagerA2dpDelegate> a2dpDelegate() const;
    std::shared_ptr<CommandManagerPairListDelegate> pairDelegate() const;

    const std::shared_ptr<DongleKitManager>& hub() const { return m_hub; }

    // State shared between the HID thread, the command queue and callers.
    std::atomic<bool> hidConnected{false};
    std::atomic<bool> sppConnected{false};
    std::atomic<bool> hfpRecordMode{false};
    // Raw value of the connected earbuds' model; 2 selects the long earbud header.
    std::atomic<int32_t> earbudType{0};
    // Audio bytes received per channel since the last speed report.
    std::atomic<uint64_t> speakerDataBytesCount{0};
    std::atomic<uint64_t> micDataBytesCount{0};

    // The earbuds' status, updated in place by their status reports.
    const std::shared_ptr<EPCompositDevice>& device() const { return m_device; }
    // The pairing list being collected; absent until the first getPairList.
    std::optional<std::vector<EPClassicDevice>> tempDeviceArray() const;
    std::string dongleMac() const;
    void setDongleMac(const std::string& mac);

private:
    CommandManager(HidManager& hidManager, std::shared_ptr<DongleKitManager> hub);

    void sendIfNeed();
    void logPacket(const HidCommand& command, std::span<const uint8_t> report);
    // Acts on one whole packet by its dongle or earbud report id.
    void handlePacket(const HidCommand& command);
    // Returns false when the report ends the processing (the pairing list's end marker).
    bool handleDongleReport(const HidCommand& command);
    void handleEarbudReport(const HidCommand& command);
    void handlePairingEntries(const std::vector<std::vector<uint8_t>>& items, bool& ended);
    void handleAudio(std::span<const uint8_t> payload);
    void handleSerialNumbers(std::span<const uint8_t> payload);
    void startSpeedTimerOnHidThread();
    void stopSpeedTimerOnHidThread();

    HidManager& m_hidManager;
    const std::shared_ptr<DongleKitManager> m_hub;
    const std::shared_ptr<EPCompositDevice> m_device;
    mutable std::mutex m_mutex;
    std::deque<HidCommand> m_comandQueue;
    std::optional<std::vector<EPClassicDevice>> m_tempDeviceArray;
    std::string m_dongleMac;
    std::weak_ptr<CommandManagerHFPDelegate> m_hfpDelegate;
    std::weak_ptr<CommandManagerA2dpDelegate> m_a2dpDelegate;
    std::weak_ptr<CommandManagerPairListDelegate> m_pairDelegate;
    // Reports are handled one at a time (the HID thread, or a test feeding reports).
    std::mutex m_receiveMutex;
    LongPacketAssembler m_assembler;
    // Lives on the HID thread; created and deleted there only.
    QTimer* m_dataCheckTimer = nullptr;
    std::counting_semaphore<> m_sem{0};
    std::atomic<bool> m_stopping{false};
    // Last, so that it stops (and the pump with it) before the rest goes away.
    base::DispatchQueue m_queue{"CommandManager"};
};
