#pragma once

#include "speech/engines/KitRecordEngineBase.h"

#include <memory>
#include <optional>

// The one instance of a recording engine: made on first use over the process's peers,
// or replaced by a test with one over its own. Main thread only.
template <class Engine>
class KitRecordEngineRegistry {
public:
    static Engine& shared()
    {
        if (!slot())
            reset(KitRecordEnginePeers::shared());
        return *slot();
    }
    static std::shared_ptr<Engine> existing() { return slot(); }
    static void reset(std::optional<KitRecordEnginePeers> peers)
    {
        slot().reset();
        if (peers)
            slot() = Engine::make(std::move(*peers));
    }

private:
    static std::shared_ptr<Engine>& slot()
    {
        static std::shared_ptr<Engine> engine;
        return engine;
    }
};
