// The identification probes of the host build: the stand-in's processor answers them.
#include "display/backends/processor_id.h"
#include "winapi/fakes/processor.h"

extern "C" {

uint32_t ReadMainId(void) { return winapi::fakes::ReadProcessorMainId(); }
uint32_t ProbeDspExtension(void) { return winapi::fakes::RunProcessorProbe(0); }
uint32_t ProbeCoprocessor0(void) { return winapi::fakes::RunProcessorProbe(1); }

}  // extern "C"
