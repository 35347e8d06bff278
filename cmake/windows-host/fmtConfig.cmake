varnel_header_package(fmt::fmt FMT_HEADER_ONLY)
