// SPDX-License-Identifier: MIT
// The oracle's vectors on a Cortex-M core: the vector file that the build
// machine's MPFR oracle writes (tests/oracle/vector_file.h), read through
// semihosting a block of records at a time, each argument's result compared
// bit-exactly with its to-nearest column (libgcc's soft-float routines have
// no other direction).  The file must hold exactly the count its header
// gives.
#include <llrint.h>

#include "semihosting.h"

#ifndef LLRINT_VECTOR_FILE
#error "LLRINT_VECTOR_FILE is the path of the oracle's vector file"
#endif

namespace {

namespace sh = semihosting;

// The format of tests/oracle/vector_file.cpp: "LLRVEC01", the seed and the
// count, then per vector the argument's encoding, the results in the order
// to nearest, upward, downward, toward zero, and a byte of flags; every word
// little-endian.
constexpr char magic[8] = {'L', 'L', 'R', 'V', 'E', 'C', '0', '1'};
constexpr unsigned word = 8;
constexpr unsigned header_size = sizeof magic + 2 * word;
constexpr unsigned directions = 4;
constexpr unsigned record_size = word * (1 + directions) + 1;
constexpr unsigned nearest_at = word;  // the first result
static_assert(header_size == 24 && record_size == 41);

constexpr unsigned block_records = 64;  // 2.6 KB: the micro:bit has 16 KB of RAM
unsigned char block[block_records * record_size];
constexpr unsigned reported = 8;

uint64_t get(const unsigned char *in) {
  uint64_t value = 0;
  for (unsigned i = 0; i < word; ++i) value |= uint64_t{in[i]} << (8 * i);
  return value;
}

int fail(const char *what) {
  sh::write0("FAIL  ");
  sh::write0(what);
  sh::write0("\n");
  return 1;
}

}  // namespace

int main() {
  const int file = sh::open_for_reading(LLRINT_VECTOR_FILE);
  if (file < 0) return fail("cannot open the vector file " LLRINT_VECTOR_FILE);
  if (sh::read(file, block, header_size) != header_size) return fail("no vector file header");
  for (unsigned i = 0; i < sizeof magic; ++i)
    if (block[i] != static_cast<unsigned char>(magic[i])) return fail("not a vector file");
  const uint64_t seed = get(block + sizeof magic);
  const uint64_t count = get(block + sizeof magic + word);

  uint64_t checked = 0, wrong = 0;
  while (checked < count) {
    const uint64_t left = count - checked;
    const unsigned records = left < block_records ? static_cast<unsigned>(left) : block_records;
    if (sh::read(file, block, records * record_size) != records * record_size)
      return fail("the vector file ends before its count");
    for (unsigned r = 0; r < records; ++r) {
      const unsigned char *record = block + r * record_size;
      const uint64_t x = get(record);
      const long long expected = static_cast<long long>(get(record + nearest_at));
      const long long got = llrint(__builtin_bit_cast(double, x));
      if (got != expected && ++wrong <= reported) {
        sh::write0("FAIL  llrint(");
        sh::write_hex(x);
        sh::write0(") to nearest: got ");
        sh::write_hex(static_cast<uint64_t>(got));
        sh::write0(", expected ");
        sh::write_hex(static_cast<uint64_t>(expected));
        sh::write0("\n");
      }
    }
    checked += records;
  }
  const bool more = sh::read(file, block, 1) != 0;
  sh::close(file);
  if (more) return fail("the vector file goes on after its count");

  sh::write0("oracle vectors, seed ");
  sh::write_hex(seed);
  sh::write0(", to nearest: ");
  sh::write_count(static_cast<unsigned>(checked));
  sh::write0("\n");
  if (wrong != 0) {
    sh::write_count(static_cast<unsigned>(wrong));
    sh::write0(" wrong\n");
    return 1;
  }
  if (checked == 0) return fail("no vectors");
  sh::write0("ok    every vector\n");
  return 0;
}
