/*
 * Applies three settings to the calling thread in turn, ignoring each result, so a refused one
 * never stops the next.
 */
#include "movra/rt/realtime_thread.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

namespace movra {

void tune_realtime_thread(const char* name, int priority) {
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  ::pthread_setname_np(::pthread_self(), name);
  sched_param param{};
  param.sched_priority = priority;
  ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
}

}  // namespace movra
