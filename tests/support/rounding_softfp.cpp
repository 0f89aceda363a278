// SPDX-License-Identifier: MIT
// Rounding direction, flags and call records on the soft-float target.
//
// The test binaries are linked with --wrap=__adddf3 --wrap=__subdf3, so every
// double addition and subtraction of the program, the library's included,
// lands here.  The support routines round to nearest only; the wrappers take
// their result and the exact error of the sum (Knuth's two-sum, itself exact
// in round-to-nearest) and step one ulp where the chosen direction rounds the
// other way.  Everything below works on encodings and calls the real routines
// by name: a '+' or '-' on doubles here would re-enter the wrappers.
#include <bit>
#include <cstdint>

#include "call_recorder.h"
#include "rounding.h"

extern "C" double __real___adddf3(double, double) noexcept;
extern "C" double __real___subdf3(double, double) noexcept;
extern "C" double __wrap___adddf3(double, double) noexcept;
extern "C" double __wrap___subdf3(double, double) noexcept;

namespace llrint_test {
namespace {

constexpr std::uint64_t sign_mask = 0x8000000000000000;
constexpr std::uint64_t exponent_mask = 0x7FF0000000000000;
constexpr std::uint64_t quiet_bit = 0x0008000000000000;

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }
bool is_nan(std::uint64_t b) { return (b & ~sign_mask) > exponent_mask; }
bool is_finite(std::uint64_t b) { return (b & exponent_mask) != exponent_mask; }
bool is_signalling(std::uint64_t b) { return is_nan(b) && !(b & quiet_bit); }
bool is_negative(std::uint64_t b) { return b & sign_mask; }
bool is_zero(std::uint64_t b) { return !(b & ~sign_mask); }

// The neighbour of a finite nonzero double, one ulp away from zero or toward it.
double step(std::uint64_t b, bool away_from_zero) {
  return std::bit_cast<double>(away_from_zero ? b + 1 : b - 1);
}

// The direction, the flags and the record belong to each thread, as the
// floating-point environment does with hardware arithmetic.
thread_local Direction current = Direction::to_nearest;
thread_local unsigned flags = no_flags;

constexpr std::size_t kept_calls = 8;
thread_local bool recording = false;
thread_local std::size_t call_count = 0;
thread_local PlatformCall calls[kept_calls];

// a + b rounded in the current direction, from the round-to-nearest sum s and
// its exact error e = (a + b) - s.
double directed_sum(double a, double b) {
  const double s = __real___adddf3(a, b);
  const std::uint64_t sb = bits(s);
  if (!is_finite(sb)) {
    const bool inf_minus_inf = is_nan(sb) && !is_nan(bits(a)) && !is_nan(bits(b));
    if (inf_minus_inf || is_signalling(bits(a)) || is_signalling(bits(b))) flags |= invalid;
    return s;
  }
  const double b_virtual = __real___subdf3(s, a);
  const double a_virtual = __real___subdf3(s, b_virtual);
  const double e = __real___adddf3(__real___subdf3(a, a_virtual), __real___subdf3(b, b_virtual));
  const std::uint64_t eb = bits(e);
  if (is_zero(eb)) return s;
  flags |= inexact;
  // s is nonzero here (a zero sum of finite operands is exact); the exact sum
  // lies above s when e is positive, below it when negative.
  const bool exact_above = !is_negative(eb);
  const bool exact_nearer_zero = is_negative(eb) != is_negative(sb);
  switch (current) {
  case Direction::to_nearest: return s;
  case Direction::upward: return exact_above ? step(sb, !is_negative(sb)) : s;
  case Direction::downward: return exact_above ? s : step(sb, is_negative(sb));
  case Direction::toward_zero: return exact_nearer_zero ? step(sb, false) : s;
  }
  return s;
}

void record(Operation operation, double a, double b, double result) {
  if (!recording) return;
  if (call_count < kept_calls) calls[call_count] = {operation, bits(a), bits(b), bits(result)};
  ++call_count;
}

}  // namespace

ScopedRounding::ScopedRounding(Direction direction)
    : saved_(static_cast<int>(current)), honoured_(true) {
  current = direction;
}

ScopedRounding::~ScopedRounding() { current = static_cast<Direction>(saved_); }

void clear_flags() { flags = no_flags; }
Flags raised_flags() { return static_cast<Flags>(flags); }
bool caller_preserves_signalling_nan() { return true; }

CallRecorder::CallRecorder() {
  call_count = 0;
  recording = true;
}
CallRecorder::~CallRecorder() { recording = false; }
std::size_t CallRecorder::size() const { return call_count; }
std::size_t CallRecorder::kept() const { return call_count < kept_calls ? call_count : kept_calls; }
const PlatformCall &CallRecorder::operator[](std::size_t i) const { return calls[i]; }

}  // namespace llrint_test

extern "C" double __wrap___adddf3(double a, double b) noexcept {
  const double sum = llrint_test::directed_sum(a, b);
  llrint_test::record(llrint_test::Operation::add, a, b, sum);
  return sum;
}

extern "C" double __wrap___subdf3(double a, double b) noexcept {
  // a - b is a + (-b), rounded the same way.
  const double negated_b = std::bit_cast<double>(llrint_test::bits(b) ^ llrint_test::sign_mask);
  const double difference = llrint_test::directed_sum(a, negated_b);
  llrint_test::record(llrint_test::Operation::subtract, a, b, difference);
  return difference;
}
