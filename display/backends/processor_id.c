/* GetProcessorCode: the identification register when readable, else the probes, with a
   fault in a probe caught by a SIGILL handler that jumps back here. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <string.h>

#include "display/backends/processor_id.h"

static __thread sigjmp_buf* t_probe_exit;

static void OnIllegalInstruction(int signal_number) {
  (void)signal_number;
  if (t_probe_exit) siglongjmp(*t_probe_exit, 1);
  /* Not inside the probes: the fault is the program's own. */
  struct sigaction plain;
  memset(&plain, 0, sizeof plain);
  plain.sa_handler = SIG_DFL;
  sigaction(SIGILL, &plain, NULL);
  raise(SIGILL);
}

/* Runs the probes with SIGILL caught; the previous handler is put back afterwards. */
static uint32_t ProbeGuarded(void) {
  volatile uint32_t reached = kProcessorUnknown;
  volatile uint32_t code = kProcessorUnknown;
  struct sigaction mine, previous;
  memset(&mine, 0, sizeof mine);
  mine.sa_handler = OnIllegalInstruction;
  sigemptyset(&mine.sa_mask);
  /* SA_NODEFER: the jump leaves the handler without returning, so SIGILL must not stay
     blocked (siglongjmp restores the mask saved below anyway). */
  mine.sa_flags = SA_NODEFER;
  if (sigaction(SIGILL, &mine, &previous) != 0) return kProcessorUnknown;
  sigjmp_buf exit_point;
  if (sigsetjmp(exit_point, 1) == 0) {
    t_probe_exit = &exit_point;
    code = ProcessorCodeByProbing(&reached);
  } else {
    code = reached;
  }
  t_probe_exit = NULL;
  sigaction(SIGILL, &previous, NULL);
  return code;
}

uint32_t GetProcessorCode(void) {
  const int32_t previous = SetKMode(1);
  const uint32_t id = ReadMainId();
  const uint32_t code = id ? ProcessorCodeFromMainId(id) : ProbeGuarded();
  SetKMode(previous);
  return code;
}
