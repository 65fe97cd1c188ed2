/* Runs generated routines under an ARM emulator. Reads cases from stdin until its end; each
 * case is, in little-endian words: the routine's word count and words, the byte count and bytes
 * of a memory image, and the five call arguments. The routine is placed at kCodeBase and the
 * image at kArenaBase (both fixed, so that the caller can lay out pointers in advance). For
 * each case it writes: a status (bit 0: r4-r11 changed, bit 1: sp changed), r0 on return, and
 * the image as the routine left it. An image size of 0xFFFFFFFF keeps the memory the previous
 * case left, so that the bands of one run see each other's writes; 0xFFFFFFFE keeps it too and
 * writes no image back. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#define kCodeBase 0x20000000u
#define kCodeSize (4u << 20)
#define kArenaBase 0x30000000u
#define kArenaSize (64u << 20)

extern uint32_t armrun_call(uint32_t routine, const uint32_t args[5]);
extern uint32_t armrun_after[9];
extern uint32_t armrun_sp_before;

static const uint32_t kPreserved[8] = {0x4A4A0004, 0x5A5A0005, 0x6A6A0006, 0x7A7A0007,
                                       0x8A8A0008, 0x9A9A0009, 0xAAAA000A, 0xBABA000B};

static int ReadWords(void* to, uint32_t n) { return fread(to, 4, n, stdin) == n; }

static int Fail(const char* what) {
  fprintf(stderr, "armrun: %s\n", what);
  return 1;
}

int main(void) {
  void* code = mmap((void*)kCodeBase, kCodeSize, PROT_READ | PROT_WRITE | PROT_EXEC,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  void* arena = mmap((void*)kArenaBase, kArenaSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (code == MAP_FAILED || arena == MAP_FAILED) return Fail("cannot map code or arena");
  uint32_t words, kept = 0;
  while (fread(&words, 4, 1, stdin) == 1) {
    if (words > kCodeSize / 4) return Fail("routine too large");
    if (!ReadWords(code, words)) return Fail("short routine");
    __builtin___clear_cache((char*)code, (char*)code + words * 4);
    uint32_t bytes;
    int quiet = 0;
    if (!ReadWords(&bytes, 1)) return Fail("no image size");
    if (bytes == 0xFFFFFFFEu) {
      quiet = 1;
      bytes = kept;
    } else if (bytes == 0xFFFFFFFFu) {
      bytes = kept;
    } else {
      if (bytes > kArenaSize) return Fail("bad image size");
      if (fread(arena, 1, bytes, stdin) != bytes) return Fail("short image");
      kept = bytes;
    }
    uint32_t args[5];
    if (!ReadWords(args, 5)) return Fail("short arguments");
    const uint32_t r0 = armrun_call(kCodeBase, args);
    uint32_t status = 0;
    if (memcmp(armrun_after, kPreserved, sizeof kPreserved)) status |= 1;
    if (armrun_after[8] != armrun_sp_before) status |= 2;
    const uint32_t head[2] = {status, r0};
    fwrite(head, 4, 2, stdout);
    if (!quiet) fwrite(arena, 1, bytes, stdout);
  }
  fflush(stdout);
  return 0;
}
