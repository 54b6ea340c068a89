/*
 * Static gateways between a backend and the controller: installing replaces the backend and
 * regrabs filed hot keys, and events pass through unchanged.
 */
#include <Chordwell/HotKeyBackend.h>

#include "HotKeysController.h"

namespace Chordwell {

HotKeyBackend::~HotKeyBackend() = default;

void HotKeyBackend::install(std::unique_ptr<HotKeyBackend> backend)
{
    HotKeysController::setBackend(std::move(backend));
}

uint32_t HotKeyBackend::signature()
{
    return HotKeysController::signature();
}

int32_t HotKeyBackend::dispatchEvent(uint32_t signature, uint32_t id, uint32_t kind)
{
    return HotKeysController::handleEvent(signature, id, kind);
}

} // namespace Chordwell
