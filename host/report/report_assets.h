// Text built into the host: the report page and the plotting library it
// carries (Chart.js from Debian's libjs-chart.js), embedded at build time.
#ifndef VARNEL_HOST_REPORT_REPORT_ASSETS_H
#define VARNEL_HOST_REPORT_REPORT_ASSETS_H

namespace varnel_host {

// The page, with the marks /*@PLOT_LIBRARY@*/ (first) and /*@REPORT_DATA@*/.
extern const char report_template[];
extern const char plot_library[];

}  // namespace varnel_host

#endif
