// The progress line of a study on standard error: a bar, items done and the
// time left at the rate so far.
#ifndef VARNEL_HOST_STUDY_PROGRESS_H
#define VARNEL_HOST_STUDY_PROGRESS_H

#include <cstddef>
#include <string>

namespace varnel_host {

// Redraws the line in place; seconds: since the work started.
void draw_progress(const std::string &label, std::size_t done, std::size_t items, double seconds);

}  // namespace varnel_host

#endif
