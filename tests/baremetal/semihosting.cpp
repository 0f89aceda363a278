// SPDX-License-Identifier: MIT
#include "semihosting.h"

namespace semihosting {
namespace {

constexpr int sys_open = 0x01;
constexpr int sys_close = 0x02;
constexpr int sys_write0 = 0x04;
constexpr int sys_read = 0x06;
constexpr int sys_get_cmdline = 0x15;
constexpr int sys_exit_extended = 0x20;
// The reason code of an application's own exit; SYS_EXIT_EXTENDED passes the
// subcode beside it on to the host as the exit status (plain SYS_EXIT on a
// 32-bit target has the reason only: 0 for this one, 1 for any other).
constexpr uint32_t adp_stopped_application_exit = 0x20026;

int call(int operation, const void *argument) {
  register int r0 asm("r0") = operation;
  register const void *r1 asm("r1") = argument;
  asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

}  // namespace

void write0(const char *text) { call(sys_write0, text); }

int open_for_reading(const char *path) {
  constexpr uint32_t mode_rb = 1;  // the index of fopen's "rb" in the call's mode table
  uint32_t length = 0;
  while (path[length] != '\0') ++length;
  const uint32_t block[3] = {reinterpret_cast<uint32_t>(path), mode_rb, length};
  return call(sys_open, block);
}

unsigned read(int handle, void *buffer, unsigned size) {
  const uint32_t block[3] = {static_cast<uint32_t>(handle), reinterpret_cast<uint32_t>(buffer),
                             size};
  // The call returns the count of bytes it did not read.
  return size - static_cast<unsigned>(call(sys_read, block));
}

int command_line(char *buffer, unsigned size) {
  uint32_t block[2] = {reinterpret_cast<uint32_t>(buffer), size};
  // On success the call writes the line's length, without its NUL, over
  // the block's size.
  if (call(sys_get_cmdline, block) != 0 || block[1] >= size) return -1;
  return static_cast<int>(block[1]);
}

void close(int handle) {
  const uint32_t block[1] = {static_cast<uint32_t>(handle)};
  call(sys_close, block);
}

void write_hex(uint64_t value) {
  // Filled character by character: an initialised array would be a call of
  // memset, which no library here provides.
  char text[19];
  text[0] = '0';
  text[1] = 'x';
  for (int digit = 0; digit < 16; ++digit) {
    const unsigned nibble = static_cast<unsigned>(value >> (60 - 4 * digit)) & 0xF;
    text[2 + digit] = static_cast<char>(nibble < 10 ? '0' + nibble : 'a' + nibble - 10);
  }
  text[18] = '\0';
  write0(text);
}

void write_count(unsigned value) {
  char text[11];
  int at = 10;
  text[at] = '\0';
  do {
    text[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  write0(text + at);
}

void exit(int status) {
  const uint32_t block[2] = {adp_stopped_application_exit, static_cast<uint32_t>(status)};
  call(sys_exit_extended, block);
  for (;;) {
  }
}

}  // namespace semihosting
