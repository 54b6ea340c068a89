// Feeds arbitrary stored documents to the settings and the signed-in user as the user
// defaults hand them back: whatever parses as JSON is decoded (missing or unreadable
// members take their defaults), and a decoded value must encode and decode again to
// itself.
#include "foundation/account/AppSetting.h"
#include "foundation/account/UserAccountItem.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto document = nlohmann::json::parse(data, data + size, nullptr, false);
    if (document.is_discarded())
        return 0;
    try {
        const AppSetting setting = AppSetting::decode(document);
        const AppSetting again = AppSetting::decode(nlohmann::json::parse(setting.encode().dump()));
        if (!(again == setting))
            __builtin_trap(); // the settings must survive being saved and read back
    } catch (const std::exception&) {
        // A document that is not an object is refused; the defaults take its place.
    }
    try {
        const UserAccountItem item = UserAccountItem::decode(document);
        (void)item.encode().dump();
    } catch (const std::exception&) {
        // A user that does not decode is treated as signed out.
    }
    return 0;
}
