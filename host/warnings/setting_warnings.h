// Settings a careful engineer would query, found in the record as a relay's
// settings leave it: a creation angle outside (0, 90) degrees, a NaN or
// negative reach, a direction mode that holds its outputs, a zone that
// holds the pre-fault load point without load blocking, drop-off and
// slanted entries that no longer follow their reaches, and a COMTRADE
// rated_voltage that looks like kilovolts where volts are asked.
#ifndef VARNEL_HOST_WARNINGS_SETTING_WARNINGS_H
#define VARNEL_HOST_WARNINGS_SETTING_WARNINGS_H

#include <filesystem>
#include <string>
#include <vector>

#include "host/library.h"
#include "host/scenario.h"

namespace varnel_host {

struct setting_warning {
  std::string code;  // "angle", "reach", "mode", "load", "stale", "rated_voltage"
  std::string text;
};

std::vector<setting_warning> relay_warnings(const relay_library &lib,
                                            const relay_definition &relay);

// The [input] tables of a scenario or study file (COMTRADE inputs).
std::vector<setting_warning> input_warnings(const std::filesystem::path &file);

// Every relay's warnings and the file's, one "warning: ..." line each.
std::string format_warnings(const relay_library &lib, const scenario &s);

// Lets a [[relay]] say derive_stale = true: drop-off and slanted entries
// (and zone 1's extra limits) follow the reaches its own settings write.
void add_derive_stale_key();

}  // namespace varnel_host

#endif
