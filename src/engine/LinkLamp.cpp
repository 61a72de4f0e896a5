/*
 * Decides a lamp's next state from its present one and its data's age; red is tested before
 * freshness.
 */
#include "engine/LinkLamp.h"

namespace LinkLamp {

bool IsFresh(std::chrono::seconds dataAge)
{
    return dataAge <= kFreshness;
}

State AtTick(State state, std::chrono::seconds dataAge)
{
    if (state == State::Red)
        return State::Red;
    if (IsFresh(dataAge))
        return State::Green;
    return state == State::Grey ? State::Yellow : state;
}

} // namespace LinkLamp
