#pragma once

// The window's run on every core. The face sees exactly the one-after-another
// run of run_jobs; behind it, jobs after the one on display are encoded
// ahead on worker threads at the run's priority.
//
// Decisions:
//   - cores worker threads: one for the job on display, and at most
//     cores - 1 jobs encoding ahead of it. A worker whose job ahead is done
//     takes the next job, as long as no more than kHeldPerWorker x cores
//     jobs are started and not yet shown (each holds an open output).
//   - A job ahead writes its output under its temporary name and keeps it
//     there: the driving thread renames it when the job's turn comes, after
//     showing every frame of it as the one-core run would (count line,
//     status line, range, one progress position, title and pumped event per
//     frame, from the reports the worker recorded).
//   - A job whose settings are no longer what it would be started with now
//     (its bit rate, the extension, the compression level or the mode,
//     changed in a dialog opened during the run) is given up and started
//     again with the new ones: a job ahead as soon as the change is seen
//     (after every pumped event), the job whose turn comes at its turn. The
//     job on display keeps what it started with, as in the one-core run.
//   - A job ahead that fails holds its failure (audio::FatalHold): nothing
//     is written or shown, no job after it is started, and it is started
//     again at its turn, on display, so that its failure (or its success, if
//     what failed it has passed) is exactly the one-core run's. A failure of
//     the job on display ends the process as in the one-core run, once
//     every worker has stopped; every output not yet renamed is removed.
//   - A job that shares a file with an earlier job not yet shown
//     (JobFileKeys::shares_a_file_with) is not started ahead: it waits until
//     the earlier one is shown. Nor is a job whose source is not a plain
//     file (a pipe may block its reader).
//   - QUIT or Close (pump_one_event false) stops every worker after its
//     current frame and removes every output not yet renamed.
//   - A modal dialog pumped by the face pauses the display; the workers go
//     on with the jobs they have.
//   - The driving thread sleeps until 16 more frames of the job on display
//     are encoded (or its last, its failure, or a worker is free for the
//     next job), then shows them one by one. The frames shown are the same;
//     a Stop or a changed setting is seen a few milliseconds later than with
//     a wakeup per frame, which on two cores took a worker off its core
//     every frame.
//   - While the job on display is not open yet (its open takes long, or
//     every worker is still busy with a job ahead), the face is let through
//     every kResponsiveInterval (keep_responsive), as the one-core run lets
//     it through while its helper opens the source; a stop asked meanwhile
//     stops the run once the job is open.
//   - One core, or a run that starts with one job: run_jobs itself.

#include <cstdint>

#include "encoder/core/batch_run.h"
#include "encoder/core/job_table.h"

namespace sornavi {

// The cores a window's run uses: usable_cores() (scheduling.h), unless
// set_run_cores chose a number.
unsigned run_cores();
// Sets the number run_cores answers; 0 goes back to the machine's. For tests
// and measurements.
void set_run_cores(unsigned cores);

// run_jobs on `cores` threads, showing the face exactly what run_jobs shows.
// executor is the one-core run's; the
// workers of the run take the priority of settings.priority_index.
RunOutcome run_jobs_ahead(JobTable& jobs, std::uint32_t& current_job, const BatchSettings& settings,
                          RunFace& face, WorkExecutor& executor, unsigned cores);

}  // namespace sornavi
