/*
 * Clears the whole state and starts each noise seed at one.
 */
#include "device/codec/G7221State.h"

#include <cstring>

namespace g7221 {

void G7221State::reset()
{
    std::memset(this, 0, sizeof(*this));
    for (int16_t& s : seeds)
        s = 1;
}

}  // namespace g7221
