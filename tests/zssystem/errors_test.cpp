// The exception family and the diagnostics.
#include <gtest/gtest.h>

#include <string>

#include "zs/system/Error.h"
#include "zqsim/debuglog.h"

namespace {

TEST(MyError, Win32ErrorPutsTheSystemTextInPlaceOfTheLastPercentS) {
  MyWin32Error e("Write error occurred on file \"%s\": %%s", 112, "C:\\rec\\100%s done.avi");
  EXPECT_EQ(std::string("Write error occurred on file \"C:\\rec\\100%s done.avi\": "
                        "There is not enough space on the disk."),
            e.c_str());
  // Without "%%s" the system text does not appear and every % survives.
  MyWin32Error plain("50%% of \"%s\"", 2, "a%b");
  EXPECT_EQ(std::string("50% of \"a%b\""), plain.c_str());
  // An unknown code leaves the place empty.
  MyWin32Error unknown("x: %%s.", 0xDEAD);
  EXPECT_EQ(std::string("x: ."), unknown.c_str());
}

TEST(MyError, MessagesAreOwnedMovedAndBounded) {
  EXPECT_STREQ("Out of memory", MyMemoryError().gets());
  MyError a("%d-%s", 5, "x");
  MyError b(a);
  EXPECT_STREQ("5-x", b.gets());
  MyError c;
  const char* text = a.gets();
  c.TakeMessage(a);
  EXPECT_EQ(text, c.gets());  // moved, not copied
  EXPECT_EQ(nullptr, a.gets());
  std::string big(40000, 'q');
  MyError huge("%s", big.c_str());
  EXPECT_EQ(nullptr, huge.gets());
  try {
    throw MyWin32Error("open: %%s", 5);
  } catch (const MyError& e) {
    EXPECT_STREQ("open: Access is denied.", e.gets());
  }
}

TEST(MyError, OtherErrorTexts) {
  EXPECT_STREQ("Not enough memory.", ZSGetCodecErrorText(-3));
  EXPECT_STREQ("(unknown)", ZSGetCodecErrorText(-50));
  EXPECT_STREQ("A codec-specific error occurred.", ZSGetCodecErrorText(-400));
  EXPECT_STREQ("open error: couldn't open (259)", MyMMIOError("open", 259).gets());
  EXPECT_STREQ("save error: file write error (8004406e)", MyAVIError("save", 0x8004406E).gets());
  EXPECT_STREQ("crash: Access Violation", MyExceptionError("crash: %s", 0xC0000005).gets());
  EXPECT_STREQ("", MyUserAbortError().gets());
  EXPECT_STREQ("Internal error: bad 3", MyInternalError("bad %d", 3).gets());
}

int FailingCheck(int value) {
  int passed = 0;
  ZS_ASSERT(value > 0);
  ++passed;  // execution goes on after a failed check
  return passed;
}
int OtherFailingCheck(const void* p) {
  ZS_ASSERT_NOT_NULL(p);
  return 1;
}

TEST(Assertions, EachSiteReportsOnceAndNeverStopsTheProgram) {
  long before = ZSAssertReportCount();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(1, FailingCheck(-1));
  EXPECT_EQ(before + 1, ZSAssertReportCount());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(1, OtherFailingCheck(nullptr));
  EXPECT_EQ(before + 2, ZSAssertReportCount());
  EXPECT_EQ(1, FailingCheck(1));
  EXPECT_EQ(before + 2, ZSAssertReportCount());
  EXPECT_EQ(2, ReportAssert("x", __FILE__, __LINE__));
  EXPECT_EQ(2, ReportNullPointer("p", __FILE__, __LINE__));
}

TEST(Diagnostics, DebugPrintfIsBoundedTo4095Characters) {
  zqsim::DebugLogClear();
  std::string big(5000, 'd');
  DebugPrintf("%s", big.c_str());
  DebugPrintf("n=%d\n", 7);
  auto lines = zqsim::DebugLogLines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(std::string(4095, 'd'), lines[0]);
  EXPECT_EQ("n=7\n", lines[1]);
}

}  // namespace
