/*
 * Gathers each relay's per-step measurements during a run and turns them, with the scenario and
 * the run result, into a self-contained HTML page. report_collector::observe fills the relay
 * records step by step; report_html later reads them beside the traces, so relays must keep the
 * same index in all three. Geometry helpers rebuild the zone characteristics from the settings by
 * clipping polygons against half planes. The *_json functions write JSON fragments by hand, and
 * page_with places the finished data in the template. Step indices count from 0 inside the code
 * and are written from 1.
 */
#include "host/report/report.h"
#include "host/maths.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>

#include <fmt/format.h>

#include <varnel/loop_map.h>
#include "host/numbers.h"
#include "host/outputs.h"
#include "host/phasor_table.h"
#include "host/report/report_assets.h"
#include "host/summary.h"

namespace varnel_host {

// Must run after every step, with steps counted from 1, since the report indexes these arrays by
// step without checking their length. The settings are copied once, at the first call for a relay,
// so later changes to the relay's settings do not show in the report.
void report_collector::observe(std::size_t step, std::size_t relay, const Varnel_instance &r) {
  relay_record &out = relays[relay];
  if (!out.have_settings) {
    out.settings = r;
    out.have_settings = true;
  }
  const std::size_t n = step - 1;
  // Resizing to the step's index instead of appending puts each step at its own place: step 3
  // gives n = 2 and fills entries 18 to 26. Steps already stored are kept.
  out.loop_re.resize((n + 1) * 9);
  out.loop_im.resize((n + 1) * 9);
  std::copy(r.loop_re, r.loop_re + 9, out.loop_re.begin() + n * 9);
  std::copy(r.loop_im, r.loop_im + 9, out.loop_im.begin() + n * 9);
  uint64_t picks = 0;
  for (int z = 0; z < VARNEL_ZONES; ++z) {
    for (int p = 0; p < VARNEL_POSITIONS; ++p) {
      // The bit number equals the index of the zone result in the trace, which lets events_json
      // test a pick and an output with the same i. The 64-bit one is needed because the shift can
      // go past the width of an int.
      if (r.zone_pick[z][p]) picks |= uint64_t{1} << (z * VARNEL_POSITIONS + p);
    }
  }
  out.picks.resize(n + 1);
  out.picks[n] = picks;
}

namespace {

// a R + b X < c
struct half_plane {
  double a, b, c;
};

// Walks the edges p to q, keeps each corner that is inside, and adds the crossing point where an
// edge changes side. The order of the corners is kept, so a counter-clockwise polygon stays
// counter-clockwise. Points on the line count as inside.
outline clip(const outline &polygon, const half_plane &h) {
  outline out;
  const auto inside = [&](const std::array<double, 2> &p) {
    return h.a * p[0] + h.b * p[1] <= h.c;
  };
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const auto &p = polygon[i], &q = polygon[(i + 1) % polygon.size()];
    const bool pin = inside(p), qin = inside(q);
    if (pin) out.push_back(p);
    if (pin != qin) {
      const double fp = h.a * p[0] + h.b * p[1] - h.c, fq = h.a * q[0] + h.b * q[1] - h.c;
      // Fraction of the way from p to q at which the line is crossed. For R <= 1 and an edge from
      // (0,0) to (2,0), fp = -1 and fq = 1, so t = 0.5 and the corner added is (1,0). The divisor
      // is not zero, as p and q lie on different sides here.
      const double t = fp / (fp - fq);
      out.push_back({p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])});
    }
  }
  return out;
}

// Signed area by the shoelace sum, positive for counter-clockwise corners; the caller takes the
// absolute value.
double area(const outline &p) {
  double twice = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const auto &a = p[i], &b = p[(i + 1) % p.size()];
    twice += a[0] * b[1] - b[0] * a[1];
  }
  return twice / 2.0;
}

// Empty when nothing of the polygon is left, or only a line or a point.
outline clip_all(outline polygon, const std::vector<half_plane> &planes, double box) {
  for (const half_plane &h : planes) {
    if (polygon.size() < 3) return {};
    polygon = clip(polygon, h);
  }
  // The limit scales with the square of the box, so a sliver left by rounding is dropped alike for
  // small and large settings.
  if (polygon.size() < 3 || std::fabs(area(polygon)) < 1e-12 * box * box) return {};
  return polygon;
}

// The region inside every set of limits: the upper half (X >= 0) and the
// lower half joined along X = 0. Both pieces are counter-clockwise.
outline quadrilateral(const std::vector<quadrilateral_limits> &limits, double t, double t85,
                      double box) {
  // The boxes close off directions that the limits leave open, because clipping needs a finite
  // polygon to start from. Both have an edge exactly on X = 0, which the joining below relies on.
  const outline upper_box = {{-box, 0}, {box, 0}, {box, box}, {-box, box}};
  const outline lower_box = {{-box, -box}, {box, -box}, {box, 0}, {-box, 0}};
  std::vector<half_plane> up, low;
  for (const quadrilateral_limits &q : limits) {
    // In order: X <= x, t R - X <= rt (the slanted right side), and R >= -r. With t = 1 and rt = 2
    // the right side passes R = 2 at X = 0 and R = 3 at X = 1.
    up.insert(up.end(), {{0, 1, q.x}, {t, -1, q.rt}, {-1, 0, q.r}});
    // The same three limits turned through 180 degrees about the origin: X >= -x, the slanted side
    // now on the left, and R <= r on the right.
    low.insert(low.end(), {{0, -1, q.x}, {-t, 1, q.rt}, {1, 0, q.r}});
    if (q.extra) {
      // The extra line, t85 R + X <= k, is not turned with the others: the same half plane cuts
      // both pieces.
      up.push_back({t85, 1, q.k});
      low.push_back({t85, 1, q.k});
    }
  }
  const outline u = clip_all(upper_box, up, box), l = clip_all(lower_box, low, box);
  if (u.empty()) return l;
  if (l.empty()) return u;
  // Start each piece at the end of its edge on X = 0: the upper piece after
  // its rightmost point on the axis, the lower after its leftmost.
  const auto rotate_from = [](outline p, bool rightmost) {
    std::size_t best = p.size();
    for (std::size_t i = 0; i < p.size(); ++i) {
      // The exact comparison with zero works because clipping an edge whose two ends have X = 0
      // gives 0 + t * 0, again exactly zero.
      if (p[i][1] != 0.0) continue;
      if (best == p.size() || (rightmost ? p[i][0] > p[best][0] : p[i][0] < p[best][0])) best = i;
    }
    // Without a corner on the axis there is no edge to join at, so the piece keeps its order.
    if (best == p.size()) return p;
    std::rotate(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(best), p.end());
    return p;
  };
  outline joined = rotate_from(u, true);
  const outline lower = rotate_from(l, false);
  // The upper piece runs from its right axis point round to its left one;
  // the lower from its left axis point round to its right one.
  joined.insert(joined.end(), lower.begin(), lower.end());
  // Where the pieces meet on the axis they share a corner: keep one.
  outline out;
  // Corners are compared with a tolerance relative to the box, since the two pieces reach a shared
  // corner through different clipping sums and may differ in the last digits.
  const auto same = [box](const std::array<double, 2> &a, const std::array<double, 2> &b) {
    return std::fabs(a[0] - b[0]) < 1e-9 * box && std::fabs(a[1] - b[1]) < 1e-9 * box;
  };
  for (const auto &p : joined) {
    if (out.empty() || !same(out.back(), p)) out.push_back(p);
  }
  while (out.size() > 1 && same(out.front(), out.back())) out.pop_back();
  return out;
}

// A polygon of 96 corners on the circle, counter-clockwise from the rightmost point. Its edges run
// inside the true circle by at most about 0.05 % of the radius. A zero, negative, NaN or infinite
// squared radius gives an empty outline.
outline circle(double centre_r, double centre_x, double radius_sq) {
  if (!(radius_sq > 0.0) || !std::isfinite(radius_sq)) return {};
  const double radius = std::sqrt(radius_sq);
  outline out;
  constexpr int n = 96;
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * pi * i / n;
    out.push_back({centre_r + radius * maths::cos(a), centre_x + radius * maths::sin(a)});
  }
  return out;
}

// One infinite or NaN coordinate rejects the whole outline; number() would otherwise write it as
// null among the corners.
bool finite_outline(const outline &o) {
  for (const auto &p : o) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return false;
  }
  return true;
}

}  // namespace

outline quadrilateral_region(const std::vector<quadrilateral_limits> &limits, double tan_angle,
                             double tan_85deg) {
  double box = 1.0;
  for (const quadrilateral_limits &q : limits) {
    // The box is at least four times the largest finite limit, and at least 1, so all-zero limits
    // still give a box with an area. Infinite limits are left out, as they would make the box
    // infinite.
    for (double v : {q.x, q.r, q.rt, q.k}) {
      if (std::isfinite(v)) box = std::max(box, 4.0 * std::fabs(v));
    }
  }
  outline o = quadrilateral(limits, tan_angle, tan_85deg, box);
  return finite_outline(o) ? o : outline{};
}

outline circle_region(const std::vector<std::array<double, 3>> &circles) {
  outline region;
  for (std::size_t k = 0; k < circles.size(); ++k) {
    const outline c = circle(circles[k][0], circles[k][1], circles[k][2]);
    // A circle without a region empties the whole intersection, whatever the others hold.
    if (c.empty()) return {};
    if (k == 0) {
      region = c;
      continue;
    }
    // Inside every edge of the next circle's (counter-clockwise) polygon.
    for (std::size_t i = 0; i < c.size() && region.size() >= 3; ++i) {
      const auto &p = c[i], &q = c[(i + 1) % c.size()];
      const double dr = q[0] - p[0], dx = q[1] - p[1];
      // Keeps the left side of the edge, which is the inside of a counter-clockwise polygon. For
      // an edge from (1,0) to (0,1), dr = -1 and dx = 1, giving R + X <= 1, the side that holds
      // the origin. Clipping by every edge in turn gives the intersection because the circle's
      // polygon is convex.
      region = clip(region, {dx, -dr, dx * p[0] - dr * p[1]});
    }
  }
  return region.size() >= 3 ? region : outline{};
}

std::vector<zone_outline> zone_outlines(const Varnel_instance &s) {
  std::vector<zone_outline> shapes;
  const double t = s.tan_angle, t85 = s.tan_85deg;
  for (int zone = 0; zone < VARNEL_ZONES; ++zone) {
    for (int half = 0; half < 2; ++half) {
      // Each zone has 16 entries, eight for the earth half and then eight for the phase half.
      // Entries 0 to 2 describe the pick figure and 3 to 5 the drop-off figure; for
      // quadrilaterals, 6 and 7 add their slanted-side limits.
      const float *e = s.zone_settings[zone] + 8 * half;
      zone_outline shape;
      shape.zone = zone;
      shape.half = half;
      shape.circle = s.zone_circle[zone] != 0;
      if (shape.circle) {
        // Circle entries hold the centre's X first and its R second, so they are swapped for
        // circle(), which takes R first.
        shape.pick = circle(e[1], e[0], e[2]);
        shape.drop = circle(e[4], e[3], e[5]);
      } else {
        // From zone 2 on, and for the phase half, this is false, and the limits chosen below are
        // passed on but not used.
        const bool extra = half == 0 && zone < 2;
        const double kp = zone == 0 ? s.zone0_extra_limit : s.zone1_extra_limit;
        const double kd = zone == 0 ? s.zone0_extra_limit_drop : s.zone1_extra_limit_drop;
        // Far enough out that only the settings bound the region.
        double box = 1.0;
        for (int i = 0; i < 8; ++i) {
          if (std::isfinite(e[i])) box = std::max(box, 4.0 * std::fabs(static_cast<double>(e[i])));
        }
        shape.pick = quadrilateral({{e[0], e[1], e[6], extra, kp}}, t, t85, box);
        shape.drop = quadrilateral({{e[3], e[4], e[7], extra, kd}}, t, t85, box);
      }
      if (!finite_outline(shape.pick)) shape.pick.clear();
      if (!finite_outline(shape.drop)) shape.drop.clear();
      // A half with neither figure gets no entry, so the position in the result does not tell the
      // zone; use the zone and half fields.
      if (!shape.pick.empty() || !shape.drop.empty()) shapes.push_back(std::move(shape));
    }
  }
  return shapes;
}

std::vector<plane_figure> plane_figures(const Varnel_instance &s, double extent) {
  std::vector<plane_figure> figures;
  // One zone with a direction mode is enough to draw the sector lines, even when both slopes are
  // zero and the lines lie on the R axis.
  bool directional = s.sector_slope_1 != 0.0f || s.sector_slope_2 != 0.0f;
  for (int z = 0; z < VARNEL_ZONES; ++z) directional = directional || s.zone_direction_mode[z] != 0;
  if (directional) {
    const std::pair<const char *, double> lines[] = {{"sector line 1", s.sector_slope_1},
                                                     {"sector line 2", s.sector_slope_2}};
    for (const auto &[label, slope] : lines) {
      if (!std::isfinite(slope)) continue;
      figures.push_back({label, {{-extent, -extent * slope}, {extent, extent * slope}}, false});
    }
    // The side each direction mode in use releases, where its sector flag
    // sets: mode 1 above both lines and not below a reset line (sector 1),
    // mode 2 above neither and below both reset lines (sector 2). The reset
    // slopes as the relay forms them, in single precision.
    const double s1 = s.sector_slope_1, s2 = s.sector_slope_2;
    const double c1 = s.drop_off_ratio * s.sector_slope_1,
                 c2 = s.sector_2_reset_factor * s.sector_slope_2;
    const outline box = {
        {-extent, -extent}, {extent, -extent}, {extent, extent}, {-extent, extent}};
    for (int mode = 1; mode <= 2; ++mode) {
      std::string zones;
      for (int z = 0; z < VARNEL_ZONES; ++z) {
        if (s.zone_direction_mode[z] == mode)
          zones += fmt::format("{}{}", zones.empty() ? "" : ",", z);
      }
      // The sum tests four values at once: an infinite or NaN term makes it infinite or NaN, while
      // finite single-precision values are far too small to overflow a double.
      if (zones.empty() || !std::isfinite(s1 + s2 + c1 + c2)) continue;
      const double sign = mode == 1 ? 1.0 : -1.0;  // a R + b X <= c: above is s R - X <= 0
      // All four lines pass through the origin, so the side left is a wedge cut off at the extent.
      // For mode 1, a slope of -0.5 at the point (1, 0) gives -0.5 - 0 <= 0, which is above the
      // line and kept.
      const outline side = clip_all(box,
                                    {{sign * s1, -sign, 0},
                                     {sign * s2, -sign, 0},
                                     {sign * c1, -sign, 0},
                                     {sign * c2, -sign, 0}},
                                    extent);
      if (side.empty()) continue;
      figures.push_back({fmt::format("mode {} releases Z{}", mode, zones), side, true});
    }
  }
  // Pick region of the load area: (R > u or R < l) and |X| < |slope R|.
  const double slope = std::fabs(static_cast<double>(s.load_slope));
  const double u = static_cast<double>(s.load_re_upper) * s.impedance_scale;
  const double l = static_cast<double>(s.impedance_scale) * s.load_re_lower;
  if (slope > 0.0 && std::isfinite(slope) && std::isfinite(u) && std::isfinite(l)) {
    // With u = 2, slope 0.5 and extent 10 the corners are (2,1), (10,5), (10,-5) and (2,-1). A
    // limit at or beyond the extent leaves nothing to draw.
    if (u < extent) {
      const double a = std::max(u, 0.0);
      figures.push_back(
          {"load area",
           {{a, slope * a}, {extent, slope * extent}, {extent, -slope * extent}, {a, -slope * a}},
           true});
    }
    if (l > -extent) {
      const double b = std::min(l, 0.0);
      figures.push_back(
          {"load area",
           {{b, -slope * b}, {-extent, slope * extent}, {-extent, -slope * extent}, {b, slope * b}},
           true});
    }
  }
  return figures;
}

// Marks steps in a flag array first, so a step wanted for several reasons appears once and the
// result is in rising order. Decision changes are kept however many there are, so the result can
// be longer than the budget.
std::vector<std::size_t> kept_steps(const std::vector<bool> &decision_changed,
                                    const std::vector<bool> &input_changed, std::size_t budget) {
  const std::size_t steps = decision_changed.size();
  std::vector<bool> keep(steps, false);
  if (steps == 0) return {};
  keep.front() = keep.back() = true;
  for (std::size_t n = 1; n < steps; ++n) {
    // The step before is kept too, so that a line drawn between kept steps shows the jump where it
    // happened and not as a slope from a much earlier step.
    if (decision_changed[n]) keep[n] = keep[n - 1] = true;
  }
  const std::size_t input_changes =
      static_cast<std::size_t>(std::count(input_changed.begin(), input_changed.end(), true));
  // Input changes are taken all or none: past the budget, as with an input that moves at every
  // step, only the even spacing below represents them.
  if (input_changes <= budget) {
    for (std::size_t n = 1; n < steps; ++n) {
      if (input_changed[n]) keep[n] = keep[n - 1] = true;
    }
  }
  // Rounded up, so that the spacing alone gives no more than the budget: 5000 steps and a budget
  // of 2000 give a stride of 3 and 1667 steps. The inner maximum avoids a division by zero for a
  // budget of 0.
  const std::size_t stride =
      std::max<std::size_t>(1, (steps + budget - 1) / std::max<std::size_t>(budget, 1));
  for (std::size_t n = 0; n < steps; n += stride) keep[n] = true;
  std::vector<std::size_t> kept;
  for (std::size_t n = 0; n < steps; ++n) {
    if (keep[n]) kept.push_back(n);
  }
  return kept;
}

namespace {

// JSON text of values, shortest round trip; non-finite values as null.
std::string number(double v) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(v)) return "null";
  return fmt::format("{}", v);
}
// A separate overload keeps floats from being widened: 0.1f as a double would print as
// 0.10000000149011612 and swell the page.
std::string number(float v) {
  if (!std::isfinite(v)) return "null";
  return format_float(v);
}

}  // namespace

std::string json_string(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
        // Escaping the angle bracket keeps a text holding a closing script tag from ending the
        // page's script element. JSON readers turn the escape back into the same character.
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
        // negative there and be taken for control characters. They pass through unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

namespace {

std::string quoted(const std::string &text) {
  return json_string(text);
}

template <class T, class F>
std::string array(const std::vector<T> &items, F &&format) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += format(items[i]);
  }
  return out + "]";
}

std::string outline_json(const outline &o) {
  return array(o, [](const std::array<double, 2> &p) {
    return "[" + number(p[0]) + "," + number(p[1]) + "]";
  });
}

// Runs of a bit over the steps, [first, last] steps from 1.
std::string runs_json(std::size_t steps, const std::function<bool(std::size_t)> &bit) {
  std::string out = "[";
  bool first = true;
  for (std::size_t n = 0; n < steps; ++n) {
    // Goes on only at the first step of a run. Bits 0 1 1 0 1 give [[2,3],[5,5]].
    if (!bit(n) || (n > 0 && bit(n - 1))) continue;
    std::size_t end = n;
    while (end + 1 < steps && bit(end + 1)) ++end;
    out += fmt::format("{}[{},{}]", first ? "" : ",", n + 1, end + 1);
    first = false;
  }
  return out + "]";
}

constexpr std::size_t display_budget = 2000;

// The steps drawn: every step where a decision changed, and while the input
// changes, within the display budget.
std::vector<std::size_t> display_steps(const phasor_table &input, const int (&columns)[12],
                                       const relay_trace &trace,
                                       const report_collector::relay_record &rec,
                                       std::size_t steps) {
  std::vector<bool> decision_changed(steps, false), input_changed(steps, false);
  for (std::size_t n = 1; n < steps; ++n) {
    // Outputs, trip and picks are compared as whole values, so a change in any one zone or
    // position marks the step.
    decision_changed[n] = trace.outputs[n] != trace.outputs[n - 1] ||
                          trace.trip[n] != trace.trip[n - 1] || rec.picks[n] != rec.picks[n - 1];
    for (int c = 0; c < 12 && !input_changed[n]; ++c) {
      input_changed[n] = input.at(n, columns[c]) != input.at(n - 1, columns[c]);
    }
  }
  return kept_steps(decision_changed, input_changed, display_budget);
}

std::string loops_json(const std::vector<std::size_t> &kept,
                       const report_collector::relay_record &rec) {
  std::string out = "[";
  for (int k = 0; k < 9; ++k) {
    out += fmt::format("{}{{\"name\":{},\"re\":", k ? "," : "", quoted(varnel::loop_names[k]));
    out += array(kept, [&](std::size_t n) { return number(rec.loop_re[n * 9 + k]); });
    out += ",\"im\":" + array(kept, [&](std::size_t n) { return number(rec.loop_im[n * 9 + k]); });
    out += "}";
  }
  return out + "]";
}

// Apparent impedance V / I of each loop, from the inputs, the host's own
// computation in double: earth loops with the record's compensation k0
// times I0 = (I1 + I2 + I3) / 3, phase loops from the phase differences.
std::string impedance_json(const phasor_table &input, const int (&columns)[12],
                           const std::vector<std::size_t> &kept,
                           const report_collector::relay_record &rec) {
  const auto phasor = [&](std::size_t n, int column) {
    return std::complex<double>(input.at(n, columns[column]), input.at(n, columns[column + 1]));
  };
  // The compensation factors come from the settings captured at the first step and are used for
  // all steps.
  const std::complex<double> k0_a(rec.settings.k0_a_re, rec.settings.k0_a_im),
      k0_b(rec.settings.k0_b_re, rec.settings.k0_b_im);
  std::vector<std::array<std::complex<double>, 9>> impedance;
  std::vector<std::array<double, 9>> current;  // |loop current|
  for (std::size_t n : kept) {
    std::complex<double> v[3], i[3];
    for (int p = 0; p < 3; ++p) {
      v[p] = phasor(n, 2 * p);
      i[p] = phasor(n, 6 + 2 * p);
    }
    const std::complex<double> i0 = (i[0] + i[1] + i[2]) / 3.0;
    std::array<std::complex<double>, 9> z, il;
    for (int p = 0; p < 3; ++p) {
      // Slots 0 to 2 are the earth loops with k0_a, 3 to 5 the same phases with k0_b, and 6 to 8
      // the phase loops 1-2, 2-3 and 3-1. With currents 3, 0, 0 and a factor of 0.5, I0 is 1 and
      // the first loop current is 3.5.
      il[p] = i[p] + k0_a * i0;
      il[3 + p] = i[p] + k0_b * i0;
      il[6 + p] = i[p] - i[(p + 1) % 3];
      // A loop current of zero is not caught here: the division then gives infinite or NaN parts,
      // which number() writes as null.
      z[p] = v[p] / il[p];
      z[3 + p] = v[p] / il[3 + p];
      z[6 + p] = (v[p] - v[(p + 1) % 3]) / il[6 + p];
    }
    impedance.push_back(z);
    std::array<double, 9> magnitude;
    for (int k = 0; k < 9; ++k) magnitude[k] = std::abs(il[k]);
    current.push_back(magnitude);
  }
  std::string out = "[";
  for (int k = 0; k < 9; ++k) {
    out += k ? ",{" : "{";
    out += "\"r\":" + array(impedance, [&](const auto &z) { return number(z[k].real()); });
    out += ",\"x\":" + array(impedance, [&](const auto &z) { return number(z[k].imag()); });
    out += ",\"i\":" + array(current, [&](const auto &m) { return number(m[k]); });
    out += "}";
  }
  return out + "]";
}

// Magnitudes of the phase voltages and currents at the kept steps.
std::string magnitudes_json(const phasor_table &input, const int (&columns)[12],
                            const std::vector<std::size_t> &kept) {
  std::string out = "[";
  const char *names[6] = {"|V1|", "|V2|", "|V3|", "|I1|", "|I2|", "|I3|"};
  for (int q = 0; q < 6; ++q) {
    out += fmt::format("{}{{\"name\":{},\"values\":", q ? "," : "", quoted(names[q]));
    out += array(kept, [&](std::size_t n) {
      const float re = input.at(n, columns[2 * q]), im = input.at(n, columns[2 * q + 1]);
      return number(maths::hypot(static_cast<double>(re), static_cast<double>(im)));
    });
    out += "}";
  }
  return out + "]";
}

// Every rising edge of a pick or a result: where in the plane it happened.
std::string events_json(const relay_trace &trace, const report_collector::relay_record &rec,
                        std::size_t steps) {
  std::string out = "[";
  bool first_event = true;
  for (std::size_t n = 0; n < steps; ++n) {
    for (int i = 0; i < VARNEL_OUTPUTS; ++i) {
      // The index i runs over zone and position together; the table then names the loop slot whose
      // measured point belongs to that result.
      const int zone = i / VARNEL_POSITIONS,
                slot = varnel::measured_slot[zone][i % VARNEL_POSITIONS];
      const auto event = [&](const char *kind) {
        out +=
            fmt::format("{}[{},{},{},{},{},{}]", first_event ? "" : ",", n + 1, i, quoted(kind),
                        slot, number(rec.loop_re[n * 9 + slot]), number(rec.loop_im[n * 9 + slot]));
        first_event = false;
      };
      const bool pick = (rec.picks[n] >> i) & 1u,
                 was_pick = n > 0 && ((rec.picks[n - 1] >> i) & 1u);
      // A pick or result already set at the first step counts as a rising edge there. Both kinds
      // can be written for the same step, the pick first.
      if (pick && !was_pick) event("pick");
      if (trace.output(n, i) && !(n > 0 && trace.output(n - 1, i))) event("operate");
    }
  }
  return out + "]";
}

// Zone results, the trip and the host's scheme trip as runs of steps.
std::string bands_json(const scenario &s, const relay_definition &def, const relay_trace &trace,
                       std::size_t steps) {
  std::string out = "[";
  out += "{\"name\":\"trip\",\"runs\":" +
         runs_json(steps, [&](std::size_t n) { return trace.trip[n] != 0; }) + "}";
  // The host's scheme needs the step length to run, so a scenario without one gets no such band
  // even if a scheme is defined.
  if (!def.scheme.empty() && s.step_seconds) {
    const scheme_result scheme = run_scheme(def, trace, *s.step_seconds);
    out += ",{\"name\":\"host's scheme trip\",\"runs\":" +
           runs_json(steps, [&](std::size_t n) { return scheme.trips[n] != 0; }) + "}";
  }
  for (int i = 0; i < VARNEL_OUTPUTS; ++i) {
    const std::string runs = runs_json(steps, [&](std::size_t n) { return trace.output(n, i); });
    // Results that were never set are left out; the trip band is written even when it has no runs.
    if (runs == "[]") continue;
    out += ",{\"name\":" + quoted(output_name(i)) + ",\"runs\":" + runs + "}";
  }
  return out + "]";
}

// The zone outlines as set, and the sector lines and load area around them.
std::string characteristic_json(const report_collector::relay_record &rec) {
  // A direction mode other than 0, 1 and 2 releases nothing: the zone is off.
  const auto off = [&](int zone) {
    const int mode = rec.settings.zone_direction_mode[zone];
    return mode < 0 || mode > 2;
  };
  std::string out =
      ",\"zones\":" + array(zone_outlines(rec.settings), [&](const zone_outline &z) {
        return fmt::format(
            "{{\"zone\":{},\"half\":{},\"circle\":{},\"off\":{},\"pick\":{},"
            "\"drop\":{}}}",
            z.zone, z.half, z.circle ? "true" : "false", off(z.zone) ? "true" : "false",
            outline_json(z.pick), outline_json(z.drop));
      });
  // The figures reach to twice the largest |R| of the pick outlines, and to at least 1 when there
  // are none: a zone reaching 10 gives an extent of 20.
  double extent = 1.0;
  for (const zone_outline &z : zone_outlines(rec.settings)) {
    for (const auto &v : z.pick) extent = std::max(extent, 2.0 * std::fabs(v[0]));
  }
  out += ",\"figures\":" + array(plane_figures(rec.settings, extent), [](const plane_figure &f) {
           return fmt::format("{{\"label\":{},\"closed\":{},\"points\":{}}}", quoted(f.label),
                              f.closed ? "true" : "false", outline_json(f.points));
         });
  return out;
}

// A replayed record's samples, ms from its trigger, and where each drawn
// step's DFT window ends.
std::string waveform_json(const phasor_table &input, const std::vector<std::size_t> &kept) {
  // The input must have a waveform; relay_json checks this before the call.
  const input_waveform &w = *input.waveform;
  const int time = input.column("time");
  std::string out = ",\"waveform\":{\"window_ms\":" + number(w.window_seconds * 1e3);
  out += ",\"t\":" + array(w.times, [&](double t) { return number((t - w.trigger) * 1e3); });
  out += ",\"channels\":[";
  for (int c = 0; c < 6; ++c) {
    out += (c ? "," : "") + array(w.samples[c], [](float v) { return number(v); });
  }
  out += "],\"step_end\":";
  // An input without a time column gives an empty list, as the window ends cannot then be placed.
  out += time < 0 ? "[]" : array(kept, [&](std::size_t n) {
    return number((static_cast<double>(input.at(n, time)) - w.trigger) * 1e3);
  });
  return out + "}";
}

std::string relay_json(const scenario &s, const relay_definition &def, const relay_trace &trace,
                       const report_collector::relay_record &rec, std::size_t steps) {
  const phasor_table &input = *def.input;
  int columns[12];
  for (int c = 0; c < 12; ++c) columns[c] = input.column(phasor_columns[c]);
  // All per-step lists of a relay that are drawn as curves use this one selection, so their
  // entries match by position. Events and bands are built from the full run instead.
  const std::vector<std::size_t> kept = display_steps(input, columns, trace, rec, steps);

  std::string out = "{\"name\":" + quoted(def.name);
  out += ",\"steps\":" + array(kept, [](std::size_t n) { return std::to_string(n + 1); });
  out += ",\"loops\":" + loops_json(kept, rec);
  out += ",\"impedance\":" + impedance_json(input, columns, kept, rec);
  out += ",\"magnitudes\":" + magnitudes_json(input, columns, kept);
  out += ",\"events\":" + events_json(trace, rec, steps);
  out += ",\"bands\":" + bands_json(s, def, trace, steps);
  out += characteristic_json(rec);
  if (input.waveform) out += waveform_json(input, kept);
  const relay_summary summary = summarise(trace);
  out += fmt::format(",\"first_trip\":{}", summary.first_trip);
  // Ohms where the relay's line data or the input's rated values give bases.
  const double base = def.base_ohm > 0 ? def.base_ohm : input.base_ohm;
  if (base > 0 && std::isfinite(base)) {
    // The value and the side are chosen by the same test, so they come from the same source; the
    // relay's own line data goes before the input's rated values.
    out += ",\"base_ohm\":" + number(base) +
           ",\"base_side\":" + quoted(def.base_ohm > 0 ? def.base_side : input.base_side);
  }
  return out + "}";
}

}  // namespace

namespace {

// The page with its data: the template's marks are found in the template
// alone, before anything that could hold the same text goes in.
std::string page_with(const std::string &data) {
  // The template must hold both marks, the library's before the data's, because the middle part is
  // cut out between them.
  const std::string page = report_template;
  const std::string library_mark = "/*@PLOT_LIBRARY@*/", data_mark = "/*@REPORT_DATA@*/";
  const std::size_t library_at = page.find(library_mark), data_at = page.find(data_mark);
  std::string html = page.substr(0, library_at);
  html += plot_library;
  html += page.substr(library_at + library_mark.size(), data_at - library_at - library_mark.size());
  html += data;
  html += page.substr(data_at + data_mark.size());
  return html;
}

}  // namespace

std::string chart_page_html(const std::string &title, const std::string &description,
                            const std::string &charts_json) {
  // The title and description are escaped here, but charts_json goes in as it is: the caller must
  // pass valid JSON with its texts already made by json_string.
  return page_with("{\"kind\":\"charts\",\"title\":" + json_string(title) + ",\"description\":" +
                   json_string(description) + ",\"charts\":" + charts_json + "}");
}

void write_chart_page(const std::filesystem::path &file, const std::string &title,
                      const std::string &description, const std::string &charts_json) {
  // The page is built in full before the file is touched, so an exception while building leaves an
  // existing file as it was.
  const std::string html = chart_page_html(title, description, charts_json);
  write_file_atomically(file, [&](std::ostream &out) { out << html; });
}

void write_data_page(const std::filesystem::path &file, const std::string &data_json) {
  const std::string html = page_with(data_json);
  write_file_atomically(file, [&](std::ostream &out) { out << html; });
}

std::string report_html(const scenario &s, const run_result &result,
                        const report_collector &collected) {
  std::string data = "{\"kind\":\"run\",\"title\":" + quoted(s.source) +
                     ",\"description\":" + quoted(s.description);
  data += ",\"steps\":" + std::to_string(result.steps);
  data += ",\"step_seconds\":" + (s.step_seconds ? number(*s.step_seconds) : std::string("null"));
  // Step numbers count from 1, so an inception step of 0 stands for none and is written as null.
  data += ",\"inception\":" + (inception_step(s) ? std::to_string(inception_step(s)) : "null");
  // The trigger and clearing marks of the page are taken from the first relay's input alone.
  const phasor_table *first_input = s.relays.empty() ? nullptr : s.relays.front().input.get();
  if (first_input && first_input->inception_is_trigger) data += ",\"trigger\":true";
  if (first_input && first_input->clearing_step) {
    data += fmt::format(",\"clearing_step\":{},\"clearing\":{}", first_input->clearing_step,
                        quoted(first_input->clearing));
  }
  data += ",\"relays\":[";
  for (std::size_t k = 0; k < s.relays.size(); ++k) {
    if (k) data += ',';
    data += relay_json(s, s.relays[k], result.relays[k], collected.relays[k], result.steps);
  }
  data += "]}";

  return page_with(data);
}

void write_report(const std::filesystem::path &file, const scenario &s, const run_result &result,
                  const report_collector &collected) {
  const std::string html = report_html(s, result, collected);
  write_file_atomically(file, [&](std::ostream &out) { out << html; });
}

}  // namespace varnel_host
