/* SPDX-License-Identifier: MIT */
/* Single MIPS instructions run by the processor (qemu-user), for
 * mips/emulator.py's Target, asked a line at a time.  Each input line is three hex strings:
 *
 *   <stub code> <state in: 0x4000..0x4210> <frame: 0x5000..0x5400>
 *
 * The state block (at fixed low addresses, which the stub reaches with $zero
 * as its base, so that no register is needed to address it) holds the
 * general registers, the FP registers and FCSR to load; the stub (made by
 * the check) saves the caller's callee-saved registers, loads the state,
 * runs the instruction (with its delay slot) and, at the pad the instruction
 * reaches, stores every register, FCSR and the pad's number, restores the
 * caller's registers and returns.  Printed per line: the state out
 * (0x4300..0x4510) and the frame, in hex. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#define DATA ((unsigned char *)0x4000)
#define STUB ((unsigned char *)0x20000000)

static void from_hex(const char *text, unsigned char *to, size_t size) {
  for (size_t k = 0; k < size; ++k) {
    unsigned byte;
    sscanf(text + 2 * k, "%2x", &byte);
    to[k] = (unsigned char)byte;
  }
}

static void print_hex(const unsigned char *from, size_t size) {
  for (size_t k = 0; k < size; ++k) printf("%02x", from[k]);
}

int main(void) {
  if (mmap(DATA, 0x4000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
           0) != DATA ||
      mmap(STUB, 0x10000, PROT_READ | PROT_WRITE | PROT_EXEC,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != STUB) {
    perror("mmap");
    return 2;
  }
  static char code[0x20000], state[0x1000], frame[0x1000];
  while (scanf("%131071s %4095s %4095s", code, state, frame) == 3) {
    size_t code_size = strlen(code) / 2;
    from_hex(code, STUB, code_size);
    __builtin___clear_cache((char *)STUB, (char *)STUB + code_size);
    from_hex(state, DATA, 0x210);
    from_hex(frame, DATA + 0x1000, 0x400);
    memset(DATA + 0x300, 0, 0x210);
    ((void (*)(void))STUB)();
    print_hex(DATA + 0x300, 0x210);
    printf(" ");
    print_hex(DATA + 0x1000, 0x400);
    printf("\n");
    fflush(stdout);
  }
  return 0;
}
