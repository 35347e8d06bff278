// The HTML report of a run: the loop plane with each measuring loop's
// trajectory against the zone characteristics as set, and under it the time
// chart of magnitudes, zone results and trip. One self-contained file: the
// plotting library and the data are inside it, nothing is fetched.
#ifndef VARNEL_HOST_REPORT_REPORT_H
#define VARNEL_HOST_REPORT_REPORT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <varnel/instance.h>
#include "host/run.h"
#include "host/scenario.h"

namespace varnel_host {

// What the report needs of each relay beyond the run result, gathered from
// the record after every step (pass observe to run_scenario).
struct report_collector {
  struct relay_record {
    bool have_settings = false;
    Varnel_instance settings{};  // the record after the first step: settings as written
    std::vector<float> loop_re;  // step-major, 9 loop slots a step
    std::vector<float> loop_im;
    std::vector<uint64_t> picks;  // per step: bit 6 zone + position is zone_pick
  };
  std::vector<relay_record> relays;

  explicit report_collector(std::size_t relay_count) : relays(relay_count) {}
  void observe(std::size_t step, std::size_t relay, const Varnel_instance &record);
};

// A closed outline in the loop plane, (loop_re, loop_im) vertices.
using outline = std::vector<std::array<double, 2>>;

struct zone_outline {
  int zone = 0;
  int half = 0;  // 0: earth half (entries 0 to 7), 1: phase half (8 to 15)
  bool circle = false;
  outline pick, drop;  // empty where the settings leave no region
};

// The pick and drop-off regions of every zone and half of a record's
// settings: the quadrilateral with its slanted sides (and the extra line of
// zones 0 and 1 on the earth half), or the two circles.
std::vector<zone_outline> zone_outlines(const Varnel_instance &settings);

// One set of quadrilateral limits of a settings half: x_reach, r_reach,
// r_reach_tan, and the extra tilted line's limit where it applies.
struct quadrilateral_limits {
  double x, r, rt;
  bool extra;
  double k;
};
// The region inside every set of limits (a zone operates inside its pick and
// its drop-off figure at once); empty where nothing is left.
outline quadrilateral_region(const std::vector<quadrilateral_limits> &limits, double tan_angle,
                             double tan_85deg);
// The same for circles, each (centre loop_re, centre loop_im, radius squared).
outline circle_region(const std::vector<std::array<double, 3>> &circles);

// The sector lines and the load area, where the settings use them: the two
// sector lines through the origin when a zone is directional or a slope is
// set, and the two wedges of the load area beyond its loop_re band when its
// slope is set. Each reaches out to `extent` in loop_re.
struct plane_figure {
  std::string label;
  outline points;
  bool closed = false;
};
std::vector<plane_figure> plane_figures(const Varnel_instance &settings, double extent);

// The step indices (from 0) drawn of a run: the first and the last, every
// step where a decision (result, trip, pick) changed and the one before it,
// every step where the input changed while there are at most `budget` of
// those, and about `budget` evenly spaced others. changed[n]: step n
// differs from step n - 1.
std::vector<std::size_t> kept_steps(const std::vector<bool> &decision_changed,
                                    const std::vector<bool> &input_changed, std::size_t budget);

// A JSON string that is also safe inside the page's script element.
std::string json_string(const std::string &text);

// A page of charts instead of a run (studies): charts_json is a list of
// {"title", "x", "y", "equal", "series": [{"name", "line", "points": [[x, y], ...]}]}.
std::string chart_page_html(const std::string &title, const std::string &description,
                            const std::string &charts_json);
void write_chart_page(const std::filesystem::path &file, const std::string &title,
                      const std::string &description, const std::string &charts_json);

// The page with data of any kind the page draws ({"kind": "sweep", ...}).
void write_data_page(const std::filesystem::path &file, const std::string &data_json);

std::string report_html(const scenario &s, const run_result &result,
                        const report_collector &collected);

void write_report(const std::filesystem::path &file, const scenario &s, const run_result &result,
                  const report_collector &collected);

}  // namespace varnel_host

#endif
