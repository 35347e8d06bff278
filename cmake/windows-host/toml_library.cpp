// toml++ compiled once for the Windows host, in the library's own
// non-header-only mode (TOML_HEADER_ONLY=0 everywhere, the implementation
// in this one file), as Debian's libtomlplusplus is for Linux.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
