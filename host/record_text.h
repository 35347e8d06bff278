// The record as text: every named field after a step, and the settings of a
// freshly created relay as a scenario's [[relay]] section.
#ifndef VARNEL_HOST_RECORD_TEXT_H
#define VARNEL_HOST_RECORD_TEXT_H

#include <cstdint>
#include <string>

#include <varnel/instance.h>
#include "host/library.h"

namespace varnel_host {

// "name = value" for every field of the record except the reserved ranges,
// in record order.
std::string dump_record(const Varnel_instance &record);

// A [[relay]] section with the four creation arguments and every setting at
// its value after creation, which `varnel run` reads back unchanged.
std::string settings_toml(const relay_library &lib, double reach_r, double reach_x,
                          double angle_deg, int32_t direction_mode);

}  // namespace varnel_host

#endif
