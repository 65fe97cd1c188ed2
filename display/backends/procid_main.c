/* procid: prints the processor code of the core it runs on. */
#include <stdio.h>

#include "display/backends/processor_id.h"

/* A user process has no kernel mode to switch into. */
int32_t SetKMode(int32_t mode) {
  (void)mode;
  return 0;
}

int main(void) {
  printf("0x%08X\n", (unsigned)GetProcessorCode());
  return 0;
}
