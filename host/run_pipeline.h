// A run on a CSV input as a pipeline of batches: the next rows are read and
// parsed while the relays step, and the results of the last ones formatted
// and written (results_csv_stream), so that a long run costs about its steps.
#ifndef VARNEL_HOST_RUN_PIPELINE_H
#define VARNEL_HOST_RUN_PIPELINE_H

#include <optional>

#include "host/library.h"
#include "host/results_stream.h"
#include "host/run.h"
#include "host/scenario.h"

namespace varnel_host {

// Steps the relays of a streamed scenario through its rows, in step order on
// this thread, handing each batch to out (none when null). stepped tells
// whether any relay took a step. nullopt when the rows fail what
// load_scenario checks (a line that does not parse or is too long, a read
// error, a bit column other than 0 or 1, no rows, too many relay steps):
// load_scenario then says which. Throws host_error when creation returns
// null.
std::optional<run_result> run_streamed(const relay_library &lib, streamed_scenario &streamed,
                                       results_csv_stream *out, bool &stepped);

}  // namespace varnel_host

#endif
