#include "foundation/account/CodableSaver.h"

#include "base/UserDefaults.h"
#include "foundation/log/LogHelper.h"

bool CodableSaver::storeDocument(const std::string& typeName, nlohmann::json document)
{
    // The value stays in memory for this run either way; the caller learns that it will
    // not survive a restart.
    return base::UserDefaults::standard().set(key(typeName), std::move(document));
}

std::optional<nlohmann::json> CodableSaver::storedDocument(const std::string& typeName)
{
    auto entry = base::UserDefaults::standard().object(key(typeName));
    if (!entry || !(entry->is_object() || entry->is_array()))
        return std::nullopt;
    return entry;
}

void CodableSaver::removeDocument(const std::string& typeName)
{
    base::UserDefaults::standard().remove(key(typeName));
}

void CodableSaver::logFailure(const char* text, const std::string& error, const std::string& typeName,
                              const char* function)
{
    kitLog({text, error, typeName}, true, "CodableSaverManager", function, __LINE__);
}
