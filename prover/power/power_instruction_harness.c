/* SPDX-License-Identifier: MIT */
/* Runs generated ppc64el code on given states, for power_qemu's check of
 * the Power model against qemu-ppc64le, one instruction at a time.
 *
 * It knows nothing of the instruction set: power_qemu assembles a
 * function that loads a state from a block, runs the one instruction under
 * test, stores the state back and returns; this program only runs it.  On
 * standard output first one line, "<code address> <block address>" in hex
 * (the generated code and the states refer to both); then, for each record
 * read from standard input,
 *
 *   u32 code length (0 ends), code bytes, u32 block length, block bytes,
 *
 * the code is copied to the code page (the same address each time), the
 * block to the block page, the code called with the block's address as its
 * one argument, and the block written back to standard output.  Exit
 * status 0 at the end of the records, 2 for a short read or an allocation
 * that fails.  A fault of the code under test ends the program with its
 * signal, which the Python side reports. */
#define _DEFAULT_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

enum { code_size = 0x4000, block_size = 0x4000 };

static int read_all(void *to, size_t size) {
  return fread(to, 1, size, stdin) == size;
}

int main(void) {
  unsigned char *code = mmap(NULL, code_size, PROT_READ | PROT_WRITE | PROT_EXEC,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  unsigned char *block = mmap(NULL, block_size, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (code == MAP_FAILED || block == MAP_FAILED) return 2;
  printf("%lx %lx\n", (unsigned long)(uintptr_t)code, (unsigned long)(uintptr_t)block);
  fflush(stdout);
  for (;;) {
    uint32_t length;
    if (!read_all(&length, sizeof length)) return 2;
    if (length == 0) return 0;
    if (length > code_size || !read_all(code, length)) return 2;
    __builtin___clear_cache((char *)code, (char *)code + length);
    if (!read_all(&length, sizeof length) || length > block_size || !read_all(block, length))
      return 2;
    ((void (*)(unsigned char *))(uintptr_t)code)(block);
    if (fwrite(block, 1, length, stdout) != length) return 2;
    fflush(stdout);
  }
}
