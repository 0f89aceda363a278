// SPDX-License-Identifier: MIT
// The tests are only worth something if llrint is this library's function and
// not the C library's, nor a compiler built-in.
#include <llrint.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

#if defined(LLRINT_TEST_SHARED_LIBRARY)
std::string real_path(const char *path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) ? resolved : std::string("unresolvable: ") + path;
}
#else
void in_this_program() {}
#endif

TEST(LlrintSymbol, ResolvesToThisLibrary) {
  Dl_info found{};
  ASSERT_NE(dladdr(reinterpret_cast<void *>(&llrint), &found), 0)
      << "llrint lies in no loaded object";
#if defined(LLRINT_TEST_SHARED_LIBRARY)
  EXPECT_EQ(real_path(found.dli_fname), real_path(LLRINT_TEST_SHARED_LIBRARY))
      << "llrint resolved into " << found.dli_fname;
#else
  Dl_info program{};
  ASSERT_NE(dladdr(reinterpret_cast<void *>(&in_this_program), &program), 0);
  EXPECT_EQ(found.dli_fbase, program.dli_fbase)
      << "llrint resolved into " << found.dli_fname << ", not the statically linked library";
#endif
}

}  // namespace
