/*
 * Turns requests for a USB dongle and the earbuds behind it into HID command packets, and turns
 * the dongle's 64-byte reports back into state updates and delegate calls. Requests are queued by
 * sendCommand and sent one at a time by sendIfNeed, which blocks on a semaphore on its own queue
 * and reschedules itself after kSendInterval. Incoming reports arrive through onReceiveData, where
 * the assembler rebuilds long packets, and handlePacket routes them to dongle or earbud handlers
 * that split length-prefixed attributes. Results go to the hub, to weakly held delegates (mostly
 * through the main queue), and to an audio throughput timer that lives on the HID thread.
 */
#include "device/protocol/CommandManager.h"

#include "device/DongleKitManager.h"
#include "foundation/log/LogHelper.h"
#include "device/protocol/EPBLEDataParser.h"

#include "base/HexDigit.h"
#include "base/MainQueue.h"
#include "base/NotificationCenter.h"
#include "foundation/SharedSignals.h"

#include <QMetaObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Ids for the single command byte of packets that start with the dongle start byte; dongleCommand
// stamps them.
enum DongleCommand : uint8_t {
    GetDongleMac = 1,
    GetDongleSN = 2,
    GetDongleVersion = 3,
    GetHeadsetMac = 6,
    SetHeadsetModelType = 8,
    GetPairList = 10,
    DeleteHeadsetPair = 12,
    ConnectHeadset = 13,
    StartCallRecord = 17,
    StopCallRecord = 18,
    StartA2dpRecord = 20,
    StopA2dpRecord = 21,
    AudioData = 22,
    ObserveA2dpPlayState = 24,
    SetEarbudsMute = 26,
    GetEarbudsMuteState = 27,
};

// Sixteen-bit ids for earbud packets, set through budCommand; sendIfNeed picks the earbud header
// form whenever this id is non-zero.
enum BudCommand : uint16_t {
    GetBudVersion = 0x5500,
    NotifyDeviceStatus = 0x5505,
    GetHeadsetPairList = 0x5A11,
    DeviceOperate = 0x5A12,
};

// Reports the dongle sends on its own or as answers.
enum DongleReport : uint8_t {
    DongleMacReport = 1,
    DongleSNReport = 2,
    DongleVersionReport = 3,
    HeadsetMacReport = 7,
    SppStateReport = 9,
    PairListReport = 10,
    ConnectHeadsetResult = 13,
    CallRecordStartResult = 17,
    CallRecordStopResult = 18,
    CallStateReport = 19,
    A2dpRecordStartResult = 20,
    A2dpRecordStopResult = 21,
    AudioDataReport = 22,
    RecordEndReport = 23,
    A2dpPlayObserveResult = 24,
    A2dpPlayStateReport = 25,
    MuteStateReport = 28,
};

// Sixteen-bit earbud report ids; the version and connection-list reports reuse the ids of their
// requests.
enum BudReport : uint16_t {
    BudVersionReport = 0x5500,
    BudStatusReport = 0x5504,
    BudSerialNumbersReport = 0x550B,
    BudConnectionListReport = 0x5A11,
};

// Attribute type used for the single value of most dongle commands, for example {2, 1, value}.
constexpr uint8_t kDefaultAttribute = 1;
// Attribute type that ends a pairing list; in handlePairingEntries it flushes the collected
// devices, and in handleDeviceManageResponse it is skipped.
constexpr uint8_t kEndOfListType = 15;
// onReceiveData drops any report whose size is not exactly this.
constexpr size_t kReportLength = 64;
// [type][6 address bytes][connected], then the name.
constexpr size_t kPairingEntryHeader = 8;

// Builds an empty dongle-addressed packet; callers append attribute bytes before queueing it.
HidCommand dongleCommand(uint8_t id)
{
    HidCommand command;
    command.setSof(HidCommand::kSofDongle);
    command.setHid_command(id);
    return command;
}

// Builds an empty earbud-addressed packet; its header form is chosen only at send time from
// earbudType.
HidCommand budCommand(uint16_t id)
{
    HidCommand command;
    command.setSof(HidCommand::kSofEarbud);
    command.setBud_command(id);
    return command;
}

// "%02X" per byte, no separator: the form addresses are compared and shown in.
std::string upperHex(std::span<const uint8_t> bytes)
{
    // Example: {0xAB, 0x01} gives "AB01". Unlike hexval, this is upper case with no spaces, so it
    // matches the stored dongle address.
    std::string text;
    char digits[3];
    for (const uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::span<const uint8_t> bytes)
{
    // Walks one code point at a time. The lead byte gives the count of continuation bytes and the
    // smallest code point that count may encode. For example, C0 80 decodes to 0, which is below
    // 0x80, so it is rejected as overlong.
    size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t lead = bytes[i];
        size_t extra = 0;
        uint32_t minimum = 0;
        uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            minimum = 0x80;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            minimum = 0x800;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            minimum = 0x10000;
            code = lead & 0x07;
        } else {
            return false;
        }
        // Rejects a sequence that runs past the end. For E4 B8 at i = 0, extra is 2 and the size
        // is 2, so 2 >= 2 fails.
        if (i + extra >= bytes.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // E4 B8 AD decodes to 0x4E2D, which passes all three bounds. ED A0 80 decodes to 0xD800, a
        // surrogate, and fails.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// The bytes as text, or "" when they are not UTF-8.
std::string utf8Text(std::span<const uint8_t> bytes)
{
    // All or nothing: a single bad byte gives an empty string, and callers treat empty as "try
    // again" or simply log it.
    if (!isValidUtf8(bytes))
        return {};
    return std::string(bytes.begin(), bytes.end());
}

// A pairing entry or connection-list entry: [type][address][connected][name...]. A name
// cut inside a multi-byte character still decodes once the cut bytes are dropped.
EPClassicDevice classicDevice(const std::vector<uint8_t>& item, bool connected)
{
    // Callers check that the item has at least kPairingEntryHeader bytes, so indexes 1 to 7 exist.
    EPClassicDevice device;
    std::copy(item.begin() + 1, item.begin() + 7, device.macData.begin());
    device.mac = upperHex(device.macData);
    const auto name = std::span<const uint8_t>(item).subspan(kPairingEntryHeader);
    device.name = utf8Text(name);
    // Trims up to three trailing bytes, one at a time, and always keeps at least one. Example:
    // bytes 41 E4 B8 fail; dropping one leaves 41 E4, which still fails; dropping two leaves 41,
    // which gives "A".
    for (size_t drop = 1; device.name.empty() && drop <= 3 && drop < name.size(); ++drop)
        device.name = utf8Text(name.first(name.size() - drop));
    device.connected = connected;
    return device;
}

} // namespace

// Builds the manager on first use from the process-wide HID manager and hub.
CommandManager& CommandManager::sharedManager()
{
    // Lives for the whole process, as do its queue and pump.
    static auto* instance = new std::shared_ptr<CommandManager>(
        create(HidManager::sharedManager(), DongleKitManager::sharedPointer()));
    return **instance;
}

// Construction goes through shared_ptr so that weak_from_this works in the handlers and the hub
// and HID manager can hold this object.
std::shared_ptr<CommandManager> CommandManager::create(HidManager& hidManager, std::shared_ptr<DongleKitManager> hub)
{
    std::shared_ptr<CommandManager> manager(new CommandManager(hidManager, std::move(hub)));
    // The hub sends through this manager; it is wired before the transport can report a
    // dongle, so that no connection goes unnoticed.
    if (manager->m_hub)
        manager->m_hub->setCommandManager(manager);
    // Registered last, so reports can only reach a manager whose hub link is already set.
    hidManager.setDelegate(manager);
    return manager;
}

// m_device is one shared status object that every status report overwrites and hands to the hub
// again.
CommandManager::CommandManager(HidManager& hidManager, std::shared_ptr<DongleKitManager> hub)
    : m_hidManager(hidManager)
    , m_hub(std::move(hub))
    , m_device(std::make_shared<EPCompositDevice>())
{
    // Starts the send pump. From here on, one sendIfNeed is always pending or blocked on m_sem
    // until m_stopping is seen.
    m_queue.async([this] { sendIfNeed(); });
}

CommandManager::~CommandManager()
{
    // The timer belongs to the HID thread; its callback holds this object only weakly.
    if (m_dataCheckTimer != nullptr)
        QMetaObject::invokeMethod(m_dataCheckTimer, &QObject::deleteLater, Qt::QueuedConnection);
    // Wake the pump so that it sees the stop and the queue can finish.
    m_stopping = true;
    m_sem.release();
}

// Attribute layout is [length][type][value...], where length counts the type byte plus the value.
// For example, type 1 with value 5 gives {2, 1, 5}.
std::vector<uint8_t> CommandManager::dataForAttributeUint8Value(uint8_t type, uint8_t value)
{
    return {2, type, value};
}

std::vector<uint8_t> CommandManager::dataForDefaultAttributeWithUint8Value(uint8_t value)
{
    return dataForAttributeUint8Value(kDefaultAttribute, value);
}

std::vector<uint8_t> CommandManager::dataForAttributeData(uint8_t type, std::span<const uint8_t> bytes)
{
    // Example: type 1 with a six-byte address gives {7, 1, a0..a5}. Only the low eight bits of
    // size + 1 are kept.
    std::vector<uint8_t> data(bytes.size() + 2);
    data[0] = static_cast<uint8_t>(bytes.size() + 1);
    data[1] = type;
    std::ranges::copy(bytes, data.begin() + 2);
    return data;
}

std::vector<uint8_t> CommandManager::dataForAttributeWithoutValue(uint8_t type)
{
    return {1, type};
}

std::vector<uint8_t> CommandManager::dataForAttributeUint32Value(uint8_t type, uint32_t value)
{
    // Little endian: 0x01020304 gives {5, type, 0x04, 0x03, 0x02, 0x01}.
    return {5,
            type,
            static_cast<uint8_t>(value & 0xFF),
            static_cast<uint8_t>((value >> 8) & 0xFF),
            static_cast<uint8_t>((value >> 16) & 0xFF),
            static_cast<uint8_t>((value >> 24) & 0xFF)};
}

std::vector<uint8_t> CommandManager::dataForAttributeString(uint8_t type, const std::string& hexDigits)
{
    std::vector<uint8_t> value;
    // Reads two hex digits per byte. A pair with a digit that hexDigitValue rejects (a negative
    // result) becomes 0, and an odd last digit is ignored. For example, "A1F" gives {0xA1}.
    for (size_t i = 0; i + 1 < hexDigits.size(); i += 2) {
        const int high = base::hexDigitValue(hexDigits[i]);
        const int low = base::hexDigitValue(hexDigits[i + 1]);
        value.push_back(high < 0 || low < 0 ? 0 : static_cast<uint8_t>(high * 16 + low));
    }
    return dataForAttributeData(type, value);
}

// Splits [len][type][value...] runs into items that hold the type followed by the value. For
// example, {2,1,1, 3,5,0,0} gives {1,1} and {5,0,0}. A zero length or an overrun stops the split
// and keeps the items found so far, so no item is ever empty.
std::vector<std::vector<uint8_t>> CommandManager::getAttriArrayWithPayload(std::span<const uint8_t> payload)
{
    std::vector<std::vector<uint8_t>> items;
    size_t offset = 0;
    while (offset < payload.size()) {
        const size_t length = payload[offset];
        if (length == 0 || offset + 1 + length > payload.size())
            break;
        const auto item = payload.subspan(offset + 1, length);
        items.emplace_back(item.begin(), item.end());
        offset += length + 1;
    }
    return items;
}

// Success means the first attribute is type 1 with first value byte 1. An empty or short payload
// counts as failure.
bool CommandManager::getCommandStatus(const HidCommand& command)
{
    const auto items = getAttriArrayWithPayload(command.payload());
    return !items.empty() && items.front().size() >= 2 && items.front()[0] == 1 && items.front()[1] == 1;
}

std::string CommandManager::hexval(std::span<const uint8_t> bytes)
{
    // Lower-case log form with a trailing space after each byte: {0x01, 0xFF} gives "01 ff ".
    std::string text;
    text.reserve(bytes.size() * 3);
    char digits[4];
    for (const uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x ", byte);
        text += digits;
    }
    return text;
}

// One permit per queued command, so the pump wakes exactly once per command. The queue lock is
// released before the permit, so a woken pump never waits on it.
void CommandManager::sendCommand(HidCommand command)
{
    {
        std::lock_guard lock(m_mutex);
        m_comandQueue.push_back(std::move(command));
    }
    m_sem.release();
}

void CommandManager::clearQueueForTesting()
{
    std::lock_guard lock(m_mutex);
    m_comandQueue.clear();
}

// Blocks its queue until a command or the destructor releases m_sem. Each wake sends at most one
// packet, then the next wake is scheduled kSendInterval later, which spaces packets out.
void CommandManager::sendIfNeed()
{
    m_sem.acquire();
    // Ends the pump: it does not reschedule itself, so the queue has nothing left to run.
    if (m_stopping)
        return;
    std::optional<HidCommand> command;
    {
        std::lock_guard lock(m_mutex);
        if (!m_comandQueue.empty()) {
            command = std::move(m_comandQueue.front());
            m_comandQueue.pop_front();
        }
    }
    if (command) {
        // The header form follows the earbud command id, whatever the start byte says.
        const auto bytes = command->bud_command() != 0 ? command->rawDataForBudCommand(earbudType.load())
                                                        : command->rawData();
        // An empty encoding is not sent, but the pump still reschedules itself.
        if (!bytes.empty()) {
            m_hidManager.sendData(bytes);
            KITLOG("outgoing>>> " + hexval(bytes));
        }
    }
    m_queue.asyncAfter(kSendInterval, [this] { sendIfNeed(); });
}

void CommandManager::getDongleKitMac()
{
    sendCommand(dongleCommand(GetDongleMac));
}

void CommandManager::getDongleKitSN()
{
    sendCommand(dongleCommand(GetDongleSN));
}

void CommandManager::getDongleKitVersion()
{
    sendCommand(dongleCommand(GetDongleVersion));
}

void CommandManager::getHeadsetMac()
{
    sendCommand(dongleCommand(GetHeadsetMac));
}

void CommandManager::setHeadsetModelType(int64_t type)
{
    auto command = dongleCommand(SetHeadsetModelType);
    // Only the low byte is sent: a type of 0x1FF goes out as 0xFF.
    command.appendData(dataForDefaultAttributeWithUint8Value(static_cast<uint8_t>(type & 0xFF)));
    sendCommand(std::move(command));
}

void CommandManager::getPairList()
{
    {
        std::lock_guard lock(m_mutex);
        // emplace replaces any earlier list with an empty one before the request is queued, so the
        // entries that answer it start fresh.
        m_tempDeviceArray.emplace();
    }
    sendCommand(dongleCommand(GetPairList));
}

void CommandManager::deleteHeadsetPair(const EPClassicDevice& device)
{
    auto command = dongleCommand(DeleteHeadsetPair);
    command.appendData(dataForAttributeData(kDefaultAttribute, device.macData));
    sendCommand(std::move(command));
}

void CommandManager::connectHeadset(const EPClassicDevice& device)
{
    auto command = dongleCommand(ConnectHeadset);
    command.appendData(dataForAttributeData(kDefaultAttribute, device.macData));
    sendCommand(std::move(command));
}

void CommandManager::startCallRecord()
{
    // Set before the packet leaves, so that audio after the answer is routed by it.
    hfpRecordMode = true;
    sendCommand(dongleCommand(StartCallRecord));
}

void CommandManager::stopCallRecord()
{
    sendCommand(dongleCommand(StopCallRecord));
}

void CommandManager::startA2dpRecord()
{
    // Audio after the A2DP start goes to the A2DP delegate; handleAudio and RecordEndReport read
    // this flag.
    hfpRecordMode = false;
    sendCommand(dongleCommand(StartA2dpRecord));
}

void CommandManager::stopA2dpRecord()
{
    sendCommand(dongleCommand(StopA2dpRecord));
}

void CommandManager::observeA2dpPlayState(bool observe)
{
    auto command = dongleCommand(ObserveA2dpPlayState);
    // Value 1 starts observing and 2 stops it.
    command.appendData(dataForDefaultAttributeWithUint8Value(observe ? 1 : 2));
    sendCommand(std::move(command));
}

void CommandManager::setEarbudsMute(bool mute)
{
    auto command = dongleCommand(SetEarbudsMute);
    command.appendData(dataForDefaultAttributeWithUint8Value(mute ? 1 : 0));
    sendCommand(std::move(command));
}

void CommandManager::getEarbudsMuteState()
{
    sendCommand(dongleCommand(GetEarbudsMuteState));
}

void CommandManager::getBudVersion()
{
    auto command = budCommand(GetBudVersion);
    // The single attribute value 7 is sent as part of the version request.
    command.appendData(dataForDefaultAttributeWithUint8Value(7));
    sendCommand(std::move(command));
}

void CommandManager::sendNotifyDeviceStatus()
{
    sendCommand(budCommand(NotifyDeviceStatus));
}

void CommandManager::getHeadsetPairList()
{
    sendCommand(budCommand(GetHeadsetPairList));
}

void CommandManager::deviceOperate(bool connect, const std::array<uint8_t, 6>& macData)
{
    auto command = budCommand(DeviceOperate);
    // The attribute type is the operation: 2 connects and 1 disconnects, followed by the six
    // address bytes, giving {7, type, a0..a5}.
    command.appendData(dataForAttributeData(connect ? 2 : 1, macData));
    sendCommand(std::move(command));
}

// Returns a copy taken under the lock. It is empty until the first getPairList.
std::optional<std::vector<EPClassicDevice>> CommandManager::tempDeviceArray() const
{
    std::lock_guard lock(m_mutex);
    return m_tempDeviceArray;
}

std::string CommandManager::dongleMac() const
{
    std::lock_guard lock(m_mutex);
    return m_dongleMac;
}

void CommandManager::setDongleMac(const std::string& mac)
{
    std::lock_guard lock(m_mutex);
    m_dongleMac = mac;
}

void CommandManager::setHfpDelegate(std::weak_ptr<CommandManagerHFPDelegate> delegate)
{
    std::lock_guard lock(m_mutex);
    m_hfpDelegate = std::move(delegate);
}

void CommandManager::setA2dpDelegate(std::weak_ptr<CommandManagerA2dpDelegate> delegate)
{
    std::lock_guard lock(m_mutex);
    m_a2dpDelegate = std::move(delegate);
}

void CommandManager::setPairDelegate(std::weak_ptr<CommandManagerPairListDelegate> delegate)
{
    std::lock_guard lock(m_mutex);
    m_pairDelegate = std::move(delegate);
}

std::shared_ptr<CommandManagerHFPDelegate> CommandManager::hfpDelegate() const
{
    std::lock_guard lock(m_mutex);
    return m_hfpDelegate.lock();
}

std::shared_ptr<CommandManagerA2dpDelegate> CommandManager::a2dpDelegate() const
{
    std::lock_guard lock(m_mutex);
    return m_a2dpDelegate.lock();
}

std::shared_ptr<CommandManagerPairListDelegate> CommandManager::pairDelegate() const
{
    std::lock_guard lock(m_mutex);
    return m_pairDelegate.lock();
}

void CommandManager::onDeviceConnected()
{
    // hidConnected is set before the hub hears of it, so anything the hub sends in response sees
    // the link as up.
    hidConnected = true;
    if (m_hub)
        m_hub->setHidIOReady(true);
}

void CommandManager::onDeviceDisconnected()
{
    hidConnected = false;
    if (m_hub)
        m_hub->setHidIOReady(false);
    // The timer is stopped before the receive lock is taken, so a disconnect during recording
    // stops throughput logging even with no RecordEndReport.
    stopSpeedAnalyze();
    // Shares the receive lock with onReceiveData, so the assembler is never reset while a report
    // is being fed into it.
    std::lock_guard lock(m_receiveMutex);
    // A long packet cut off by the unplug can never be finished.
    if (m_assembler.isCollecting())
        KITLOG("long packet dropped: dongle gone");
    m_assembler.reset();
}

void CommandManager::onReceiveData(std::span<const uint8_t> report)
{
    if (report.size() != kReportLength)
        return;
    std::lock_guard lock(m_receiveMutex);
    // The earbud type is passed in because it decides how the earbud header is parsed; reports
    // that fail to parse are dropped.
    auto command = HidCommand::initWithData(report, earbudType.load());
    if (!command)
        return;
    if (!command->unFinishedPacket()) {
        // Audio comes as a hundred packets a second; their log line is only built when
        // the log keeps it.
        if (LogHelper::isLogging())
            logPacket(*command, report);
        handlePacket(*command);
        return;
    }
    // Logs only the first len() bytes of the raw report, capped at 64, since the rest is padding.
    KITLOG("incoming<<< " + hexval(report.first(std::min<size_t>(command->len(), report.size()))));
    const bool firstPart = command->sof() == HidCommand::kSofFirstPart;
    const bool wasCollecting = m_assembler.isCollecting();
    // The flags read before feeding tell the log lines below why a part was dropped or whether an
    // earlier long packet was discarded.
    auto result = m_assembler.feed(std::move(*command));
    switch (result.outcome) {
    case LongPacketAssembler::Outcome::started:
        if (wasCollecting)
            KITLOG("long packet dropped: a new first part arrived");
        KITLOG("收到主包");
        return;
    case LongPacketAssembler::Outcome::appended:
        KITLOG("合并副包");
        return;
    case LongPacketAssembler::Outcome::dropped:
        if (firstPart)
            KITLOG("first part dropped: it already holds its whole declared length");
        else if (!wasCollecting)
            KITLOG("continuation part dropped: no first part");
        else
            KITLOG("long packet dropped: longer than declared");
        return;
    case LongPacketAssembler::Outcome::completed:
        break;
    }
    // Only a completed long packet reaches here, and it is handled just like a single-report
    // packet.
    const HidCommand& packet = *result.packet;
    char id[8];
    // Formats the earbud id for the log; %2X fits a sixteen-bit id in the eight-byte buffer.
    std::snprintf(id, sizeof id, "%2X", packet.bud_command());
    KITLOG("合并副包");
    KITLOG(std::string("拼包完成 ") + id + " " + hexval(packet.payload()));
    handlePacket(packet);
}

void CommandManager::logPacket(const HidCommand& command, std::span<const uint8_t> report)
{
    // Dongle audio packets log only their payload size; other packets log the bytes up to their
    // declared length.
    if (command.hid_command() == AudioData && command.sof() == HidCommand::kSofDongle)
        KITLOG("incoming<<< audioData len " + std::to_string(command.payload().size()));
    else if (!command.payload().empty())
        KITLOG("incoming<<< " + hexval(report.first(std::min<size_t>(command.len(), report.size()))));
    else
        KITLOG("incoming<<< " + hexval(report));
}

void CommandManager::handlePacket(const HidCommand& command)
{
    // Ids 1 to 28 cover the dongle reports. A false return means the packet has been fully handled
    // (end of the pairing list or end of a recording), and the earbud handler is skipped.
    if (command.hid_command() >= 1 && command.hid_command() <= 28) {
        if (!handleDongleReport(command))
            return;
    }
    // Packets with a non-zero earbud id also go to the earbud handler, after any dongle handling.
    if (command.bud_command() != 0)
        handleEarbudReport(command);
}

bool CommandManager::handleDongleReport(const HidCommand& command)
{
    // Audio, a hundred reports a second in a call, is read where it lies.
    if (command.hid_command() == AudioDataReport) {
        handleAudio(command.payload());
        return true;
    }
    // Parsed once for all cases. status means the first attribute is type 1 with value 1, and
    // statusText is its log form.
    const auto items = getAttriArrayWithPayload(command.payload());
    const bool status = getCommandStatus(command);
    const std::string statusText = status ? "1" : "0";
    // Tasks posted to the main queue hold only this weak pointer and look up the delegate again
    // when they run, so a manager or delegate that is gone by then is not called.
    const std::weak_ptr<CommandManager> weakSelf = weak_from_this();
    switch (command.hid_command()) {
    case DongleMacReport:
        for (const auto& item : items) {
            // An address item is exactly the type byte plus six address bytes; anything else is
            // ignored.
            if (item.size() != 7)
                continue;
            const std::string mac = upperHex(std::span(item).subspan(1, 6));
            if (m_hub)
                m_hub->setDongleMac(mac);
            setDongleMac(mac);
            KITLOG("接受到 Dongle Kit的MAC " + mac);
        }
        break;
    case DongleSNReport:
        for (const auto& item : items) {
            // Drops the type byte. A serial number that is not valid UTF-8 reaches the hub as an
            // empty string.
            const std::string sn = utf8Text(std::span(item).subspan(1));
            if (m_hub)
                m_hub->setDongleSN(sn);
            KITLOG("接受到 Dongle Kit的SN信息 " + sn);
        }
        break;
    case DongleVersionReport:
        for (const auto& item : items) {
            // The version sits in value bytes 2 to 5; a shorter item carries none.
            if (item[0] != 1 || item.size() < 7)
                continue;
            const std::string version = std::to_string(item[3]) + "." + std::to_string(item[4]) + "."
                + std::to_string(item[5]) + "." + std::to_string(item[6]);
            if (m_hub)
                m_hub->setDongleVersion(version);
            KITLOG("接受到 Dongle Kit的版本信息: " + version);
        }
        break;
    case HeadsetMacReport:
        for (const auto& item : items) {
            // A value byte of 2 is logged as the headset's BR link being down, and no address is
            // taken from that item.
            if (item.size() >= 2 && item[1] == 2) {
                KITLOG("headset br not connect");
                continue;
            }
            if (item.size() != 7)
                continue;
            // The dongle sends the earbuds' address least significant byte first.
            const std::vector<uint8_t> reversed(item.rbegin(), item.rend() - 1);
            const std::string mac = upperHex(reversed);
            KITLOG("headset mac " + mac);
            if (m_hub)
                m_hub->setEarbudMac(mac);
        }
        break;
    case SppStateReport: {
        bool up = false;
        bool failed = false;
        if (!items.empty()) {
            const auto& first = items.front();
            // Type 2 in the first attribute marks a failed connection. Only type 1 with value 1
            // counts as up; anything else, including no attributes, counts as down.
            if (first[0] == 2) {
                KITLOG("Spp连接失败上报 --");
                failed = true;
            } else {
                up = first[0] == 1 && first.size() >= 2 && first[1] == 1;
            }
        }
        KITLOG(std::string("Spp连接状态上报 ") + (up ? "1" : "0"));
        sppConnected = up;
        if (m_hub) {
            m_hub->setSppConnected(up);
            m_hub->setSppConnectFail(failed);
        }
        // Once the link is up, three earbud requests are queued in order: status notification,
        // version, then connection list.
        if (up) {
            sendNotifyDeviceStatus();
            getBudVersion();
            getHeadsetPairList();
        }
        break;
    }
    case PairListReport: {
        bool ended = false;
        // Entries go into m_tempDeviceArray; ended is set when the end marker has handed the list
        // to the delegate.
        handlePairingEntries(items, ended);
        if (ended)
            return false;
        break;
    }
    case ConnectHeadsetResult:
        for (const auto& item : items) {
            if (item.size() < 2)
                continue;
            const bool ok = item[1] == 1;
            KITLOG(std::string("连接配对列表中的设备 连接结果返回 ") + (ok ? "YES" : "NO"));
            if (m_hub)
                m_hub->setConnectPairDeviceResult(ok);
        }
        break;
    case CallRecordStartResult:
    case CallRecordStopResult: {
        const bool start = command.hid_command() == CallRecordStartResult;
        // The delegate is checked here only to decide whether to log and post; the posted task
        // checks it again.
        if (hfpDelegate()) {
            KITLOG((start ? "通话录音启动 " : "通话录音主动关闭 ") + statusText);
            base::MainQueue::async([weakSelf, start, status] {
                const auto self = weakSelf.lock();
                const auto delegate = self ? self->hfpDelegate() : nullptr;
                if (!delegate)
                    return;
                if (start)
                    delegate->callRecordStartResult(status);
                else
                    delegate->callRecordStopResult(status);
            });
        }
        // The throughput timer runs from the start answer until the stop answer, whatever status
        // the answer carries.
        if (start)
            startSpeedAnalyze();
        else
            stopSpeedAnalyze();
        break;
    }
    case CallStateReport:
        KITLOG("通话状态上报 " + statusText);
        if (m_hub)
            m_hub->setCallState(status);
        break;
    case A2dpRecordStartResult:
    case A2dpRecordStopResult: {
        const bool start = command.hid_command() == A2dpRecordStartResult;
        if (a2dpDelegate()) {
            KITLOG((start ? "音视频录音启动 " : "音视频录音主动关闭 ") + statusText);
            base::MainQueue::async([weakSelf, start, status] {
                const auto self = weakSelf.lock();
                const auto delegate = self ? self->a2dpDelegate() : nullptr;
                if (!delegate)
                    return;
                if (start)
                    delegate->a2dpRecordStartResult(status);
                else
                    delegate->a2dpRecordStopResult(status);
            });
        }
        if (start)
            startSpeedAnalyze();
        else
            stopSpeedAnalyze();
        break;
    }
    case RecordEndReport: {
        KITLOG("录音被动结束上报 --");
        stopSpeedAnalyze();
        // The mode flag is read now, on the receive thread, so the end goes to the delegate of the
        // mode in force when the report arrived.
        const bool callMode = hfpRecordMode.load();
        base::MainQueue::async([weakSelf, callMode] {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            if (callMode) {
                if (const auto delegate = self->hfpDelegate())
                    delegate->onCallRecordEnd();
            } else if (const auto delegate = self->a2dpDelegate()) {
                delegate->onA2dpRecordEnd();
            }
        });
        if (m_hub)
            m_hub->setCallState(status);
        // Ends handling here, so the earbud handler never sees this packet.
        return false;
    }
    case A2dpPlayObserveResult:
    case A2dpPlayStateReport: {
        const bool observe = command.hid_command() == A2dpPlayObserveResult;
        KITLOG((observe ? "音视频播放状态监听操作 " : "音视频播放状态上报 ") + statusText);
        // Unlike the record results, this is posted whether or not an A2DP delegate exists now;
        // the task checks for one when it runs.
        base::MainQueue::async([weakSelf, observe, status] {
            const auto self = weakSelf.lock();
            const auto delegate = self ? self->a2dpDelegate() : nullptr;
            if (!delegate)
                return;
            if (observe)
                delegate->onA2dpPlayObserve(status);
            else
                delegate->onA2dpPlayStateChange(status);
        });
        break;
    }
    case MuteStateReport:
        for (const auto& item : items) {
            if (item.size() < 2)
                continue;
            // The first value byte being 1 means muted, and anything else means not muted.
            const bool mute = item[1] == 1;
            if (m_hub)
                m_hub->setEarbudMuteState(mute);
            KITLOG(std::string("earbuds mute state ") + (mute ? "YES" : "NO"));
        }
        break;
    default:
        break;
    }
    return true;
}

// Collects entries across reports until the end marker. On the marker it hands the list to the
// pair delegate on the calling thread, not the main queue, and ignores any items that follow in
// the same packet.
void CommandManager::handlePairingEntries(const std::vector<std::vector<uint8_t>>& items, bool& ended)
{
    for (const auto& item : items) {
        if (item[0] == kEndOfListType) {
            std::vector<EPClassicDevice> list;
            {
                std::lock_guard lock(m_mutex);
                // Every answer starts a list of its own: two requests in a row (the
                // pairing list asks on opening and on the link state it is given at
                // once) would otherwise show every headset twice.
                if (m_tempDeviceArray) {
                    list = std::move(*m_tempDeviceArray);
                    // Leaves the optional holding an empty list, so entries after this marker keep
                    // collecting without a new getPairList.
                    m_tempDeviceArray->clear();
                }
            }
            if (const auto delegate = pairDelegate())
                delegate->onReceivePairList(list);
            ended = true;
            return;
        }
        // An entry too short to hold an address and its state carries no device.
        if (item.size() < kPairingEntryHeader)
            continue;
        // Here connected means that address byte 7 is exactly 1; the earbud connection list tests
        // its low four bits instead.
        auto device = classicDevice(item, item[7] == 1);
        KITLOG("name : " + device.name + " mac " + device.mac + " connected " + (device.connected ? "1" : "0"));
        std::lock_guard lock(m_mutex);
        // Entries before the first getPairList have no list to go to.
        if (m_tempDeviceArray)
            m_tempDeviceArray->push_back(std::move(device));
    }
}

void CommandManager::handleAudio(std::span<const uint8_t> payload)
{
    // Mode and delegates are read once per packet, so every attribute in one packet goes the same
    // way.
    const bool callMode = hfpRecordMode.load();
    const auto hfp = hfpDelegate();
    const auto a2dp = callMode ? nullptr : a2dpDelegate();
    EPBLEDataParser::forEachAttribute(payload, [&](uint8_t type, std::span<const uint8_t> value) {
        // Type 1 is the far end's (speaker) audio. It goes to the HFP delegate flagged true in
        // call mode, or to the A2DP delegate otherwise. All other types are counted as microphone
        // audio and go to the HFP delegate flagged false.
        if (type == 1) {
            speakerDataBytesCount += value.size();
            if (callMode) {
                if (hfp)
                    hfp->onCallRecordData(value, true);
            } else if (a2dp) {
                a2dp->onA2dpRecordData(value);
            }
        } else {
            if (hfp)
                hfp->onCallRecordData(value, false);
            micDataBytesCount += value.size();
        }
    });
}

void CommandManager::handleEarbudReport(const HidCommand& command)
{
    // Earbud payloads begin with one byte before their attributes; the version and connection-list
    // cases skip it.
    const auto& payload = command.payload();
    switch (command.bud_command()) {
    case BudVersionReport: {
        if (payload.empty())
            break;
        for (const auto& item : getAttriArrayWithPayload(std::span(payload).subspan(1))) {
            // The version sits in value bytes 4 to 7; a shorter item carries none.
            if (item[0] != 1 || item.size() < 9)
                continue;
            const std::string version = std::to_string(item[5]) + "." + std::to_string(item[6]) + "."
                + std::to_string(item[7]) + "." + std::to_string(item[8]);
            KITLOG("headset version " + version);
            if (m_hub)
                m_hub->setEarbudVer(version);
        }
        break;
    }
    case BudStatusReport:
        // Parses into the same shared device object each time and passes that same pointer to the
        // hub again.
        EPBLEDataParser::parseDeviceStatus(*m_device, payload);
        if (m_hub)
            m_hub->setDevice(m_device);
        break;
    case BudSerialNumbersReport:
        handleSerialNumbers(payload);
        break;
    case BudConnectionListReport:
        handleDeviceManageResponse(payload);
        break;
    default:
        break;
    }
}

void CommandManager::handleSerialNumbers(std::span<const uint8_t> payload)
{
    // Only payloads whose leading byte is 0 are read. After it, entries are [n][kind][text...],
    // and each text is cut at its first zero byte.
    if (payload.empty() || payload[0] != 0)
        return;
    size_t offset = 1;
    while (offset < payload.size()) {
        const size_t n = payload[offset];
        if (n == 0 || offset + 1 + n > payload.size())
            break;
        const auto entry = payload.subspan(offset + 1, n);
        const auto textBytes = entry.subspan(1);
        const auto end = std::find(textBytes.begin(), textBytes.end(), uint8_t{0});
        // Text that is not valid UTF-8 is logged as empty.
        const std::string text = utf8Text(textBytes.first(static_cast<size_t>(end - textBytes.begin())));
        switch (entry[0]) {
        case 1:
            KITLOG("左耳 SN号 " + text);
            break;
        case 2:
            KITLOG("右耳 SN号 " + text);
            break;
        case 3:
        case 4: {
            KITLOG("盒子 SN号 " + text);
            // The fourth character of the case's serial number is its colour.
            const QString characters = QString::fromStdString(text);
            if (characters.size() >= 4)
                KITLOG("盒子 ->颜色 " + std::to_string(characters.at(3).unicode()));
            break;
        }
        default:
            break;
        }
        offset += 1 + n;
    }
}

void CommandManager::handleDeviceManageResponse(std::span<const uint8_t> payload)
{
    if (payload.empty())
        return;
    // With no dongle address known yet, nothing here is ever disconnected.
    const std::string ownDongle = dongleMac();
    for (const auto& item : getAttriArrayWithPayload(payload.subspan(1))) {
        if (item[0] == kEndOfListType || item.size() < kPairingEntryHeader)
            continue;
        // Here the link is counted as up when any of the low four bits of byte 7 is set.
        const auto device = classicDevice(item, (item[7] & 0x0F) != 0);
        KITLOG("name : " + device.name + " mac " + device.mac + " connected " + (device.connected ? "1" : "0"));
        // Only the first connected device that is not the dongle gets a disconnect request, and
        // handling then stops; another stray link would need a later list.
        if (device.connected && !ownDongle.empty() && device.mac != ownDongle) {
            // The earbuds may hold one classic link only, the dongle's: drop the other.
            KITLOG("quit duol connect " + device.mac);
            deviceOperate(false, device.macData);
            return;
        }
    }
}

void CommandManager::startSpeedAnalyze()
{
    KITLOG("添加速度统计定时器");
    // The counters are reset here on the calling thread, even when the timer itself is started
    // later on the HID thread.
    speakerDataBytesCount = 0;
    micDataBytesCount = 0;
    // The timer must live on the HID thread, so calls from other threads are queued there and hold
    // only a weak reference.
    if (QThread::currentThread() == m_hidManager.thread()) {
        startSpeedTimerOnHidThread();
        return;
    }
    const std::weak_ptr<CommandManager> weakSelf = weak_from_this();
    QMetaObject::invokeMethod(m_hidManager.hidThreadContext(), [weakSelf] {
        if (const auto self = weakSelf.lock())
            self->startSpeedTimerOnHidThread();
    }, Qt::QueuedConnection);
}

void CommandManager::stopSpeedAnalyze()
{
    KITLOG("移除速度统计定时器");
    // Like the start, the stop is run on the HID thread and holds only a weak reference when
    // queued.
    if (QThread::currentThread() == m_hidManager.thread()) {
        stopSpeedTimerOnHidThread();
        return;
    }
    const std::weak_ptr<CommandManager> weakSelf = weak_from_this();
    QMetaObject::invokeMethod(m_hidManager.hidThreadContext(), [weakSelf] {
        if (const auto self = weakSelf.lock())
            self->stopSpeedTimerOnHidThread();
    }, Qt::QueuedConnection);
}

void CommandManager::startSpeedTimerOnHidThread()
{
    // Deleting any earlier timer first keeps at most one timer running, so a repeated start answer
    // does not double the logging.
    stopSpeedTimerOnHidThread();
    m_dataCheckTimer = new QTimer(m_hidManager.hidThreadContext());
    m_dataCheckTimer->setInterval(kSpeedInterval);
    const std::weak_ptr<CommandManager> weakSelf = weak_from_this();
    // The timer is the connection context, so deleting the timer also drops this callback.
    QObject::connect(m_dataCheckTimer, &QTimer::timeout, m_dataCheckTimer, [weakSelf] {
        if (const auto self = weakSelf.lock())
            self->calculateAvgSpeed();
    });
    m_dataCheckTimer->start();
}

void CommandManager::stopSpeedTimerOnHidThread()
{
    if (m_dataCheckTimer == nullptr)
        return;
    m_dataCheckTimer->stop();
    // Direct delete is used because this runs on the thread that owns the timer.
    delete m_dataCheckTimer;
    m_dataCheckTimer = nullptr;
}

void CommandManager::calculateAvgSpeed()
{
    // Bytes per second over the 2 s period, in single precision.
    const float speaker = static_cast<float>(speakerDataBytesCount.load()) * 0.5f;
    const float mic = static_cast<float>(micDataBytesCount.load()) * 0.5f;
    char line[96];
    std::snprintf(line, sizeof line, "2s 内对方语音速度 %f", static_cast<double>(speaker));
    KITLOG(std::string(line));
    std::snprintf(line, sizeof line, "2s 内我方语音速度 %f", static_cast<double>(mic));
    KITLOG(std::string(line));
    char text[96];
    std::snprintf(text, sizeof text, "Speaker %f \nMic %f", static_cast<double>(speaker), static_cast<double>(mic));
    // The speed line is also posted as text to the default notification center.
    base::NotificationCenter::defaultCenter().post(KitAudioTransferSpeedNotification, std::string(text));
    // Counting restarts after each report, so every line covers one timer period only.
    speakerDataBytesCount = 0;
    micDataBytesCount = 0;
}
