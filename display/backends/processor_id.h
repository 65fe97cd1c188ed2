/* The processor code of the display back ends: which core the program runs on, told from the
   main identification register when the mode allows reading it, else from two instruction
   probes. Plain C, so that the cross-built identification programs share it. */
#ifndef CLIPSMITH_DISPLAY_PROCESSOR_ID_H
#define CLIPSMITH_DISPLAY_PROCESSOR_ID_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kProcessorUnknown = 0,
  kProcessorDspCore = 0x10600000,    /* saturating add, no coprocessor-0 register */
  kProcessorAccumulator = 0x20500250, /* 40-bit coprocessor-0 accumulator */
  kProcessorXscale210 = 0x20500260,
  kProcessorXscale212 = 0x20500210,
  kProcessorWideCp0 = 0x20500270     /* other XScale, or a 64-bit coprocessor-0 register */
};

/* The leaf probes: hand-written on ARM, answered by the stand-in on the host. */
uint32_t ReadMainId(void);
uint32_t ProbeDspExtension(void);
uint32_t ProbeCoprocessor0(void);

/* The code of a non-zero main identification value. */
uint32_t ProcessorCodeFromMainId(uint32_t id);
/* Runs the two probes; *reached holds the code so far, which is the answer when a probe
   faults. */
uint32_t ProcessorCodeByProbing(volatile uint32_t* reached);

/* The processor code, in kernel mode for the duration (the previous mode is restored). */
uint32_t GetProcessorCode(void);

/* The calling thread's kernel mode: set, returning the previous one. */
int32_t SetKMode(int32_t mode);

#ifdef __cplusplus
}
#endif

#endif
