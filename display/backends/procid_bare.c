/* procid for cores older than the C library's minimum: the same identification without the
   C library, through raw system calls. A faulting probe ends the program in the SIGILL
   handler, which prints the code reached so far. */
#include "display/backends/processor_id.h"

enum { kSysExit = 1, kSysWrite = 4, kSysRtSigaction = 174, kSigIll = 4 };

static volatile uint32_t g_reached;

static long Syscall(long number, long a, long b, long c, long d) {
  register long r7 __asm__("r7") = number;
  register long r0 __asm__("r0") = a;
  register long r1 __asm__("r1") = b;
  register long r2 __asm__("r2") = c;
  register long r3 __asm__("r3") = d;
  __asm__ volatile("swi 0" : "+r"(r0) : "r"(r7), "r"(r1), "r"(r2), "r"(r3) : "memory");
  return r0;
}

static __attribute__((noreturn)) void PrintAndExit(uint32_t code) {
  char text[12] = "0x00000000\n";
  for (int i = 0; i < 8; ++i) text[9 - i] = "0123456789ABCDEF"[(code >> (4 * i)) & 15];
  Syscall(kSysWrite, 1, (long)text, 11, 0);
  for (;;) Syscall(kSysExit, 0, 0, 0, 0);
}

static void OnIllegalInstruction(int signal_number) {
  (void)signal_number;
  PrintAndExit(g_reached);
}

struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)(void);
  unsigned long mask[2];
};

__attribute__((noreturn)) void _start(void) {
  struct KernelSigaction action = {OnIllegalInstruction, 0, 0, {0, 0}};
  Syscall(kSysRtSigaction, kSigIll, (long)&action, 0, 8);
  const uint32_t id = ReadMainId();
  PrintAndExit(id ? ProcessorCodeFromMainId(id) : ProcessorCodeByProbing(&g_reached));
}
