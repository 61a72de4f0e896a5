#pragma once

#include <chrono>

/// What a link's lamp says, for every view of a running collection (the monitor window, the
/// collector's console, a status page): one rule, so that they never disagree.
namespace LinkLamp {

/// The values are the monitor's lamp states.
enum class State { Green = 0, Yellow = 1, Red = 2, Grey = 3 };

/// Data at most this old counts as fresh.
inline constexpr std::chrono::seconds kFreshness{25};

/// The state a lamp takes when it is looked at again (the monitor's tick), given how long ago
/// its link last delivered a data string. A link the engine knows to be closed or failed stays
/// red however fresh its data: only the engine's next word that it is connected lifts that.
/// Otherwise fresh data makes a lamp green, and a lamp that never heard from the engine turns
/// yellow once it has nothing fresh; a green lamp stays green until the engine says otherwise.
State AtTick(State state, std::chrono::seconds dataAge);

/// Whether data of that age counts as fresh: at 25 s it does, at 26 s no longer.
bool IsFresh(std::chrono::seconds dataAge);

} // namespace LinkLamp
