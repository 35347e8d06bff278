// fmt compiled once for the Windows host, as Debian's libfmt is for Linux:
// the library's own format-inl.h defines its functions here, and the two
// templates that format.h declares extern for the compiled library are
// instantiated for char.
#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {
template FMT_API auto thousands_sep_impl<char>(locale_ref) -> thousands_sep_result<char>;
template FMT_API auto decimal_point_impl(locale_ref) -> char;
}  // namespace detail
FMT_END_NAMESPACE
