/*
 * Keeps the job in a per-thread slot that nested scopes overwrite and put back.
 */
#include "core/base/carried_job.h"

namespace vesk_uv {

namespace {

thread_local CarriedJob t_job;

}  // namespace

CarriedJob CurrentJob() { return t_job; }

ScopedJob::ScopedJob(const CarriedJob& job) : previous_(t_job) { t_job = job; }

ScopedJob::~ScopedJob() { t_job = previous_; }

}  // namespace vesk_uv
