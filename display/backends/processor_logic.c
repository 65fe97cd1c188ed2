/* What the main identification value and the probes say about the processor. Uses no C
   library: the bare ARM program builds it as it stands. */
#include "display/backends/processor_id.h"

uint32_t ProcessorCodeFromMainId(uint32_t id) {
  const uint32_t layout = (id >> 12) & 0xF;
  const uint32_t implementer = id >> 24;
  /* Layouts before the architecture field existed. */
  if (layout == 0 || layout == 7) return kProcessorUnknown;
  if (implementer == 0x54 || implementer == 0x41)
    return ((id & 0xF0000) + 0x1000000) * 16 + ((id >> 4) & 0xFFF);
  if (implementer == 0x69) {
    const uint32_t product = (id >> 4) & 0xE3F;
    if (product == 0x210) return kProcessorXscale210;
    if (product == 0x212) return kProcessorXscale212;
    return kProcessorWideCp0;
  }
  return kProcessorUnknown;
}

uint32_t ProcessorCodeByProbing(volatile uint32_t* reached) {
  *reached = kProcessorUnknown;
  if (ProbeDspExtension() == 0) return kProcessorUnknown;
  *reached = kProcessorDspCore;
  switch (ProbeCoprocessor0()) {
    case 1: return kProcessorAccumulator;
    case 2: return kProcessorWideCp0;
    default: return kProcessorDspCore;
  }
}
