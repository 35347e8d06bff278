// Measuring-loop slots, the zone positions that measure them and the names
// of a zone's setting entries: what a host needs to read the record's
// per-loop and per-zone arrays.
#ifndef VARNEL_LOOP_MAP_H
#define VARNEL_LOOP_MAP_H

namespace varnel {

enum loop_slot : int { L1E, L2E, L3E, L1EB, L2EB, L3EB, L12, L23, L31 };

inline constexpr const char *loop_names[9] = {"L1E",  "L2E", "L3E", "L1EB", "L2EB",
                                              "L3EB", "L12", "L23", "L31"};

// measured_slot[z][p]: zones 0 and 1 measure phase to earth on L1E..L3E,
// zones 2 to 5 on L1EB..L3EB; every zone measures L12, L23, L31.
inline constexpr int measured_slot[6][6] = {
    {L1E, L2E, L3E, L12, L23, L31},    {L1E, L2E, L3E, L12, L23, L31},
    {L1EB, L2EB, L3EB, L12, L23, L31}, {L1EB, L2EB, L3EB, L12, L23, L31},
    {L1EB, L2EB, L3EB, L12, L23, L31}, {L1EB, L2EB, L3EB, L12, L23, L31}};

// Entries of one half of a zone's settings: the earth half is entries 0..7,
// the phase half 8..15 with the same meanings.
enum zone_entry : int {
  x_reach,
  r_reach,
  radius_sq,
  x_reach_drop,
  r_reach_drop,
  radius_sq_drop,
  r_reach_tan,
  r_reach_tan_drop
};

}  // namespace varnel

#endif
