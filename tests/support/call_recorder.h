// SPDX-License-Identifier: MIT
// The calls of the wrapped __adddf3/__subdf3 on the soft-float target,
// recorded while a CallRecorder is alive.  Only the first few calls are kept;
// size() counts all of them.
#ifndef LLRINT_TESTS_SUPPORT_CALL_RECORDER_H
#define LLRINT_TESTS_SUPPORT_CALL_RECORDER_H

#include <cstddef>
#include <cstdint>

namespace llrint_test {

enum class Operation { add, subtract };

struct PlatformCall {
  Operation operation;
  std::uint64_t a, b, result;  // encodings of the operands and the result
};

class CallRecorder {
public:
  CallRecorder();
  ~CallRecorder();
  CallRecorder(const CallRecorder &) = delete;
  CallRecorder &operator=(const CallRecorder &) = delete;

  std::size_t size() const;
  // The i-th call; i < kept().
  const PlatformCall &operator[](std::size_t i) const;
  std::size_t kept() const;
};

}  // namespace llrint_test

#endif
