#include "device/protocol/CommandManager.h"

#include "device/hid/DeviceLogTap.h"

#include <cstdio>

namespace {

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

enum BudCommand : uint16_t {
    GetBudVersion = 0x5500,
    NotifyDeviceStatus = 0x5505,
    GetHeadsetPairList = 0x5A11,
    DeviceOperate = 0x5A12,
};

constexpr uint8_t kDefaultAttribute = 1;
constexpr size_t kReportLength = 64;

HidCommand dongleCommand(uint8_t id)
{
    HidCommand command;
    command.setSof(HidCommand::kSofDongle);
    command.setHid_command(id);
    return command;
}

HidCommand budCommand(uint16_t id)
{
    HidCommand command;
    command.setSof(HidCommand::kSofEarbud);
    command.setBud_command(id);
    return command;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

CommandManager& CommandManager::sharedManager()
{
    // Lives for the whole process, as do its queue and pump.
    static auto* instance = new std::shared_ptr<CommandManager>(create(HidManager::sharedManager()));
    return **instance;
}

std::shared_ptr<CommandManager> CommandManager::create(HidManager& hidManager)
{
    std::shared_ptr<CommandManager> manager(new CommandManager(hidManager));
    hidManager.setDelegate(manager);
    return manager;
}

CommandManager::CommandManager(HidManager& hidManager)
    : m_hidManager(hidManager)
    , m_device(std::make_shared<EPCompositDevice>())
{
    m_queue.async([this] { sendIfNeed(); });
}

CommandManager::~CommandManager()
{
    // Wake the pump so that it sees the stop and the queue can finish.
    m_stopping = true;
    m_sem.release();
}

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
    std::vector<uint8_t> data{static_cast<uint8_t>(bytes.size() + 1), type};
    data.insert(data.end(), bytes.begin(), bytes.end());
    return data;
}

std::vector<uint8_t> CommandManager::dataForAttributeWithoutValue(uint8_t type)
{
    return {1, type};
}

std::vector<uint8_t> CommandManager::dataForAttributeUint32Value(uint8_t type, uint32_t value)
{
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
    for (size_t i = 0; i + 1 < hexDigits.size(); i += 2) {
        const int high = hexDigit(hexDigits[i]);
        const int low = hexDigit(hexDigits[i + 1]);
        value.push_back(high < 0 || low < 0 ? 0 : static_cast<uint8_t>(high * 16 + low));
    }
    return dataForAttributeData(type, value);
}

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

bool CommandManager::getCommandStatus(const HidCommand& command)
{
    const auto items = getAttriArrayWithPayload(command.payload());
    return !items.empty() && items.front().size() >= 2 && items.front()[0] == 1 && items.front()[1] == 1;
}

std::string CommandManager::hexval(std::span<const uint8_t> bytes)
{
    std::string text;
    text.reserve(bytes.size() * 3);
    char digits[4];
    for (const uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x ", byte);
        text += digits;
    }
    return text;
}

void CommandManager::sendCommand(HidCommand command)
{
    {
        std::lock_guard lock(m_mutex);
        m_comandQueue.push_back(std::move(command));
    }
    m_sem.release();
}

void CommandManager::sendIfNeed()
{
    m_sem.acquire();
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
        if (!bytes.empty()) {
            m_hidManager.sendData(bytes);
            DEVICE_LOG("outgoing>>> " + hexval(bytes));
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
    command.appendData(dataForDefaultAttributeWithUint8Value(static_cast<uint8_t>(type & 0xFF)));
    sendCommand(std::move(command));
}

void CommandManager::getPairList()
{
    {
        std::lock_guard lock(m_mutex);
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
    command.appendData(dataForAttributeData(connect ? 2 : 1, macData));
    sendCommand(std::move(command));
}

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

void CommandManager::onDeviceConnected()
{
    hidConnected = true;
}

void CommandManager::onDeviceDisconnected()
{
    hidConnected = false;
}

void CommandManager::onReceiveData(std::span<const uint8_t> report)
{
    if (report.size() != kReportLength)
        return;
    auto command = HidCommand::initWithData(report, earbudType.load());
    if (!command)
        return;
    handlePacket(*command, report);
}

void CommandManager::handlePacket(HidCommand& command, std::span<const uint8_t> report)
{
    if (command.hid_command() == AudioData && command.sof() == HidCommand::kSofDongle)
        DEVICE_LOG("incoming<<< audioData len " + std::to_string(command.payload().size()));
    else if (!command.payload().empty())
        DEVICE_LOG("incoming<<< " + hexval(report.first(std::min<size_t>(command.len(), report.size()))));
    else
        DEVICE_LOG("incoming<<< " + hexval(report));
}
