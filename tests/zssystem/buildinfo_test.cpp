// The build-information text from the library's string resource.
#include <gtest/gtest.h>

#include <string>

#include "zs/system/text.h"
#include "zs/system/w32assist.h"
#include "zqplatform/dialog.h"
#include "zqplatform/libloader.h"

namespace {

std::string U8(const ZSStringW& s) { return ZSTextWideToUTF8(s).c_str(); }

TEST(BuildInfo, TheResourceComesRawOrWithTheBuildsFacts) {
  EXPECT_EQ("$n $v (build $b, $c, $p, compiled with $k)", U8(ZSGetBuildInfo(kZSBuildInfoStringId, false)));
  std::string expected = std::string("Zenquill Capture SDK ") + ZQ_TEST_PROGRAM_VERSION + " (build " +
                         std::to_string(ZQ_TEST_BUILD_NUMBER) + ", " + ZQ_TEST_CONFIGURATION +
                         ", 80x86, compiled with " + ZQ_TEST_COMPILER + ")";
  EXPECT_EQ(expected, U8(ZSGetBuildInfo(kZSBuildInfoStringId, true)));
  // The string is the library's own: the program has no such resource.
  WCHAR buffer[8];
  EXPECT_EQ(0, LoadStringW(GetModuleHandleW(nullptr), kZSBuildInfoStringId, buffer, 8));
  // A string the module does not have.
  EXPECT_EQ("", U8(ZSGetBuildInfo(31999, true)));
}

}  // namespace
