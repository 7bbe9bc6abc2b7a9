#pragma once
// What the program's timing threads (the transport, the MIDI sender) do to themselves.

namespace movra {

// The calling thread, best effort: a 1 ns timer slack, SCHED_FIFO at `priority` and `name`
// (15 characters at most). Failures leave it an ordinary thread.
void tune_realtime_thread(const char* name, int priority);

// One step of a spin-wait: tells the CPU this thread is spinning.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace movra
