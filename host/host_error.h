// The one error type of the host: a message for the user, already complete
// (file, line, field), so callers only print it.
#ifndef VARNEL_HOST_HOST_ERROR_H
#define VARNEL_HOST_HOST_ERROR_H

#include <stdexcept>
#include <string>

namespace varnel_host {

struct host_error : std::runtime_error {
  explicit host_error(const std::string &message) : std::runtime_error(message) {}
};

}  // namespace varnel_host

#endif
