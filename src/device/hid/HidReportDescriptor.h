#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// What the transport reads from a HID report descriptor: the usage page of the top-level
// collection, which tells a vendor-defined interface (0xFF00-0xFFFF) from the standard
// ones (keyboard, consumer keys) that one dongle may expose beside it.
class HidReportDescriptor {
public:
    struct Interface {
        std::string path;
        // Empty when it could not be read.
        std::vector<uint8_t> descriptor;
    };

    // The first Usage Page item of the descriptor, or nothing when there is none or the
    // items run past the end.
    static std::optional<uint32_t> usagePage(std::span<const uint8_t> descriptor);
    static bool isVendorDefined(std::span<const uint8_t> descriptor);
    // Whether the link may run over an interface with this descriptor: a vendor-defined
    // one, or one whose descriptor could not be read (it is tried rather than ignored).
    static bool carriesTheLink(std::span<const uint8_t> descriptor);
    // Of the interfaces the dongle announces, in their order, those that carry the link.
    static std::vector<std::string> chooseInterfaces(const std::vector<Interface>& interfaces);
};
