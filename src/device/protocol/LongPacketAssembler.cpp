#include "device/protocol/LongPacketAssembler.h"

LongPacketAssembler::Result LongPacketAssembler::feed(HidCommand part)
{
    if (part.sof() == HidCommand::kSofFirstPart) {
        // Completion is only looked at after a continuation, so a first part that already
        // holds its whole declared payload (or more, as with a length byte that wrapped)
        // could only ever overshoot.
        if (part.payload().size() >= part.realLen()) {
            m_cache.reset();
            return {Outcome::dropped, std::nullopt};
        }
        m_cache = std::move(part);
        return {Outcome::started, std::nullopt};
    }
    if (!m_cache)
        return {Outcome::dropped, std::nullopt};
    m_cache->appendData(part.payload());
    const size_t collected = m_cache->payload().size();
    if (collected < m_cache->realLen())
        return {Outcome::appended, std::nullopt};
    if (collected > m_cache->realLen()) {
        m_cache.reset();
        return {Outcome::dropped, std::nullopt};
    }
    Result result{Outcome::completed, std::move(m_cache)};
    m_cache.reset();
    return result;
}
