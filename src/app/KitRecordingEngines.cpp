#include "app/KitRecordingEngines.h"

#include "speech/engines/KitA2DPRecordEngine.h"
#include "speech/engines/KitCallRecordEngine.h"
#include "speech/engines/KitRecordEngineRegistry.h"

#include "device/protocol/CommandManager.h"
#include "foundation/log/LogHelper.h"

void KitRecordingEngines::start(KitRecordEnginePeers peers)
{
    const auto commands = peers.commands;
    KitRecordEngineRegistry<KitCallRecordEngine>::reset(peers);
    KitRecordEngineRegistry<KitA2DPRecordEngine>::reset(std::move(peers));
    if (commands) {
        // A start sent by anyone (the device page, the earbuds' own call detection) is
        // answered to these receivers.
        commands->setHfpDelegate(KitCallRecordEngine::existing());
        commands->setA2dpDelegate(KitA2DPRecordEngine::existing());
    }
    KITLOG("recording engines ready");
}

void KitRecordingEngines::stop()
{
    KitRecordEngineRegistry<KitCallRecordEngine>::reset(std::nullopt);
    KitRecordEngineRegistry<KitA2DPRecordEngine>::reset(std::nullopt);
}
