// SPDX-License-Identifier: MIT
// The semihosting calls the bare-metal images need, on ARMv6-M and
// ARMv7-M/ARMv8-M: "bkpt 0xab" with the operation in r0 and its argument in
// r1.  qemu-system-arm answers them with -semihosting-config enable=on.
#ifndef LLRINT_TESTS_BAREMETAL_SEMIHOSTING_H
#define LLRINT_TESTS_BAREMETAL_SEMIHOSTING_H

#include <stdint.h>

namespace semihosting {

// Writes a NUL-terminated string to the debugger's console (SYS_WRITE0).
void write0(const char *text);
// Writes the 64-bit value as 0x and 16 hex digits.
void write_hex(uint64_t value);
// Writes a small count in decimal.
void write_count(unsigned value);
// Opens a host file for reading in binary (SYS_OPEN, mode "rb"): its handle,
// or -1.
int open_for_reading(const char *path);
// The command line the emulator passes the image (SYS_GET_CMDLINE:
// qemu-system-arm's -semihosting-config arg=...), NUL-terminated in buffer:
// its length, or -1 if the call fails or the line does not fit.
int command_line(char *buffer, unsigned size);
// Reads up to size bytes (SYS_READ): how many were read, fewer at the end.
unsigned read(int handle, void *buffer, unsigned size);
void close(int handle);
// Ends the run with the status as the emulator's exit status
// (SYS_EXIT_EXTENDED: an application exit with a subcode).
[[noreturn]] void exit(int status);

}  // namespace semihosting

#endif
