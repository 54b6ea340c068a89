/*
 * Walks a HID report descriptor item by item to find its first Usage Page, and judges from that
 * page whether an interface is vendor-defined. usagePage feeds isVendorDefined, which feeds
 * carriesTheLink. carriesTheLink also accepts a descriptor that could not be read, and
 * chooseInterfaces keeps every interface it accepts, in the given order.
 */
#include "device/hid/HidReportDescriptor.h"

namespace {

// Short items: bits 0-1 give the data size (0, 1, 2 or 4 bytes), bits 2-3 the type, bits
// 4-7 the tag. 0xFE starts a long item: data size, long tag, data.
constexpr uint8_t kLongItem = 0xFE;
constexpr uint8_t kTypeGlobal = 1;
constexpr uint8_t kTagUsagePage = 0;

} // namespace

std::optional<uint32_t> HidReportDescriptor::usagePage(std::span<const uint8_t> descriptor)
{
    size_t at = 0;
    while (at < descriptor.size()) {
        const uint8_t prefix = descriptor[at];
        if (prefix == kLongItem) {
            if (at + 1 >= descriptor.size())
                return std::nullopt;
            // Skips the prefix, the size byte, the long tag and the data; a long item that reaches
            // past the end just ends the loop with nothing found.
            at += 3 + descriptor[at + 1];
            continue;
        }
        // Size code 3 means four bytes, so a prefix of 0x07 carries 4 data bytes, not 3.
        const size_t size = (prefix & 0x03) == 3 ? 4 : (prefix & 0x03);
        if (at + 1 + size > descriptor.size())
            return std::nullopt;
        const uint8_t type = (prefix >> 2) & 0x03;
        const uint8_t tag = prefix >> 4;
        if (type == kTypeGlobal && tag == kTagUsagePage) {
            // Data is little-endian: prefix 0x06 (two bytes, type global, tag 0) followed by 00 FF
            // gives 0xFF00.
            uint32_t value = 0;
            for (size_t i = 0; i < size; ++i)
                value |= uint32_t(descriptor[at + 1 + i]) << (8 * i);
            return value;
        }
        at += 1 + size;
    }
    return std::nullopt;
}

bool HidReportDescriptor::isVendorDefined(std::span<const uint8_t> descriptor)
{
    const auto page = usagePage(descriptor);
    return page && *page >= 0xFF00 && *page <= 0xFFFF;
}

bool HidReportDescriptor::carriesTheLink(std::span<const uint8_t> descriptor)
{
    return descriptor.empty() || isVendorDefined(descriptor);
}

std::vector<std::string> HidReportDescriptor::chooseInterfaces(const std::vector<Interface>& interfaces)
{
    std::vector<std::string> chosen;
    for (const auto& interface : interfaces) {
        if (carriesTheLink(interface.descriptor))
            chosen.push_back(interface.path);
    }
    return chosen;
}
