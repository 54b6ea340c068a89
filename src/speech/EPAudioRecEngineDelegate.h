#pragma once

#include "speech/EPRecResultModel.h"

#include <cstdint>
#include <optional>
#include <string>

class EPAudioRecEngine;

// How a recognition client reports to its owner. Every method is optional: the default
// does nothing, and the answers default to "not answered". The client calls all of them
// on the main thread.
class EPAudioRecEngineDelegate {
public:
    virtual ~EPAudioRecEngineDelegate() = default;

    // Once for every piece of a recognition message, in order.
    virtual void recEngineDidReceiveResult(EPAudioRecEngine& engine, const EPRecResultModel& result);
    virtual void recEngineDidReceiveTransResult(EPAudioRecEngine& engine, const EPRecResultModel& result);
    // 1000/""/clean after a stop the service acknowledged; 0/""/unclean when reconnections
    // are used up; 0/"Engine Error"/unclean when the service reports an error code.
    virtual void recEngineDidClosedWithCode(EPAudioRecEngine& engine, int64_t code, const std::string& reason,
                                            bool wasClean);
    // The connection was lost while recognising, before the client tries to reconnect:
    // what the lost session had not finished will never be finished by it.
    virtual void recEngineDidDropSession(EPAudioRecEngine& engine);
    virtual void recEngineDidReceiveSessionId(EPAudioRecEngine& engine, const std::string& sessionId,
                                              const std::string& contextId);
    // The owner's audio position (ms) when the service confirms a session.
    virtual std::optional<uint64_t> getCurAudioOffset();
    // Asked before every reconnection; a client without an answer does not reconnect.
    virtual bool isOnSessionWorking();
    virtual std::optional<std::string> contextIdForRole();
    virtual void recEngineDidReceiveTranslateErrorCode(EPAudioRecEngine& engine, const std::string& code);
};
