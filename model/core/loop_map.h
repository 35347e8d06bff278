// The loop map as the model's stages use it: the public slots and zone
// positions, and the position whose pick gates each slot's sector timers.
#ifndef VARNEL_MODEL_LOOP_MAP_H
#define VARNEL_MODEL_LOOP_MAP_H

#include <varnel/loop_map.h>

namespace varnel {

// The zone position whose pick gates a slot's sector timers: both earth sets
// map onto positions 0 to 2.
inline constexpr int slot_position[9] = {0, 1, 2, 0, 1, 2, 3, 4, 5};

}  // namespace varnel

#endif
