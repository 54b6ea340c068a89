/*
 * Default bodies for every delegate hook: the reports do nothing, getCurAudioOffset and
 * contextIdForRole answer with no value, and isOnSessionWorking answers false, so a subclass
 * overrides only what it needs.
 */
#include "speech/EPAudioRecEngineDelegate.h"

void EPAudioRecEngineDelegate::recEngineDidReceiveResult(EPAudioRecEngine&, const EPRecResultModel&)
{
}

void EPAudioRecEngineDelegate::recEngineDidReceiveTransResult(EPAudioRecEngine&, const EPRecResultModel&)
{
}

void EPAudioRecEngineDelegate::recEngineDidClosedWithCode(EPAudioRecEngine&, int64_t, const std::string&, bool)
{
}

void EPAudioRecEngineDelegate::recEngineDidDropSession(EPAudioRecEngine&) {}

void EPAudioRecEngineDelegate::recEngineDidReceiveSessionId(EPAudioRecEngine&, const std::string&, const std::string&)
{
}

std::optional<uint64_t> EPAudioRecEngineDelegate::getCurAudioOffset()
{
    return std::nullopt;
}

bool EPAudioRecEngineDelegate::isOnSessionWorking()
{
    // False is the default answer to the check made before each reconnection, so an owner that
    // wants reconnections must override this.
    return false;
}

std::optional<std::string> EPAudioRecEngineDelegate::contextIdForRole()
{
    return std::nullopt;
}

void EPAudioRecEngineDelegate::recEngineDidReceiveTranslateErrorCode(EPAudioRecEngine&, const std::string&)
{
}
