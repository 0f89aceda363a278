// SPDX-License-Identifier: MIT
// The fault control: a permanently undefined instruction, which must reach
// the start-up code's fault handler and end the run with its failure status,
// not hang and not pass.
int main() {
  asm volatile("udf #0");
  return 0;
}
