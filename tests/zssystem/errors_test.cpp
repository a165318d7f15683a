// The exception family and the diagnostics.
#include <gtest/gtest.h>

#include <string>

#include <vector>

#include "zs/system/Error.h"
#include "zs/system/cpuaccel.h"
#include "zs/system/fpucheck.h"
#include "zqplatform/user32.h"
#include "zqsim/debuglog.h"
#include "zqsim/user32.h"

namespace {

// Checks the library's error texts, assertion reports, debug output, message boxes and
// floating-point state check against exact expected values. Error objects are built, moved or
// thrown and their text read back, and Report is followed from the object to the debug log and the
// recorded message box. The log and the box records live in the simulator and outlast a test, so
// tests clear them before counting. The floating-point test changes the registers of its own
// thread and is built for x86 only, with a guard to restore them.
TEST(MyError, Win32ErrorPutsTheSystemTextInPlaceOfTheLastPercentS) {
  // After the ordinary formatting the text holds two "%s", one from the file name and one left by
  // "%%s". Just the last is replaced by the system text, so the name keeps its own.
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
  // 40000 characters exceed the message bound. The object then holds no message and gets() returns
  // null instead of a shortened text, so a caller must be ready for null.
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
  // This function has a single assertion site, so repeated calls show that reports are counted per
  // site and not per failure.
  ZS_ASSERT(value > 0);
  ++passed;  // execution goes on after a failed check
  return passed;
}
int OtherFailingCheck(const void* p) {
  ZS_ASSERT_NOT_NULL(p);
  return 1;
}

TEST(Assertions, EachSiteReportsOnceAndNeverStopsTheProgram) {
  // The count covers the whole program, so the test looks at the increase: five failures at one
  // site add 1, three at the other add 1 more.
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
  // One call makes one entry: the 5000-character text is cut to 4095, not split over two, and no
  // line break is added.
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(std::string(4095, 'd'), lines[0]);
  EXPECT_EQ("n=7\n", lines[1]);
}

}  // namespace

namespace {

class BoxTest : public ::testing::Test {
 protected:
  void SetUp() override { ZqSimMessageBoxReset(); }
  void TearDown() override { ZqSimMessageBoxReset(); }
};

TEST_F(BoxTest, ReportTellsTheDebuggerAndShowsAnErrorBox) {
  zqsim::DebugLogClear();
  HWND owner = (HWND)(uintptr_t)0x1234;
  MyError("Disk \"%s\" is full", "D:").Report(owner, "Recording");
  auto lines = zqsim::DebugLogLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("*** Recording: Disk \"D:\" is full\n", lines[0]);
  ASSERT_EQ(1, ZqSimMessageBoxCount());
  zqsim::MessageBoxRecord box;
  ASSERT_TRUE(zqsim::MessageBoxAt(0, &box));
  EXPECT_EQ(owner, box.owner);
  EXPECT_EQ("Disk \"D:\" is full", box.text);
  EXPECT_EQ("Recording", box.caption);
  EXPECT_EQ((UINT)(MB_OK | MB_ICONERROR | MB_SETFOREGROUND), box.type);

  // No message: nothing at all.
  MyError().Report(owner, "Recording");
  // The abort error's text is an empty string, and Report treats that like no message, so the box
  // count and the log both stay at 1.
  MyUserAbortError().Report(owner, "Recording");
  EXPECT_EQ(1, ZqSimMessageBoxCount());
  EXPECT_EQ(1u, zqsim::DebugLogLines().size());
}

TEST_F(BoxTest, BoxOnItsOwnThreadGivesTheButtonChosen) {
  struct {
    UINT type;
    int chosen;  // 0: the box's first button
    int expected;
  } cases[] = {
      {MB_OK, 0, IDOK},
      {MB_YESNO | MB_ICONQUESTION, 0, IDYES},
      {MB_YESNO | MB_ICONQUESTION, IDNO, IDNO},
      {MB_RETRYCANCEL, IDCANCEL, IDCANCEL},
      {MB_ABORTRETRYIGNORE, 0, IDABORT},
  };
  int n = 0;
  for (auto& c : cases) {
    // The answer is set before the call because the call returns it. With 0 a yes/no box yields
    // IDYES and an abort/retry/ignore box IDABORT.
    ZqSimMessageBoxSetAnswer(c.chosen);
    EXPECT_EQ(c.expected, ShowMessageBoxOnThread(nullptr, "Delete the marker?", "Help", c.type));
    zqsim::MessageBoxRecord box;
    ASSERT_TRUE(zqsim::MessageBoxAt(n++, &box));
    EXPECT_EQ("Delete the marker?", box.text);
    EXPECT_EQ("Help", box.caption);
    EXPECT_EQ(c.type, box.type);
    // A record without a thread id would pass the next comparison too, so zero is ruled out first.
    EXPECT_NE(0u, box.threadId);
    EXPECT_NE(GetCurrentThreadId(), box.threadId);  // not the caller's thread
  }
  EXPECT_EQ(n, ZqSimMessageBoxCount());
}

#if defined(__x86_64__) || defined(__i386__)
// Logs each callback as kind plus context in order of arrival, and keeps the reported control
// words apart; the MMX callback brings none.
struct FpuEvents : IZSFPUCheckCallback {
  std::vector<std::string> seen;
  std::vector<uint32_t> words;
  void OnMMXStateLeftOn(const char* context, const void*, const void*) override {
    seen.push_back(std::string("mmx ") + context);
  }
  void OnFPUControlWordChanged(const char* context, const void*, const void*, uint32_t cw) override {
    seen.push_back(std::string("x87 ") + context);
    words.push_back(cw);
  }
  void OnSSEControlWordChanged(const char* context, const void*, const void*, uint32_t mxcsr) override {
    seen.push_back(std::string("sse ") + context);
    words.push_back(mxcsr);
  }
};

// Saves and restores the caller's floating-point state around a test.
struct FpuStateGuard {
  uint16_t cw;
  uint32_t mxcsr;
  bool sse = g_ZSEnabledSSE, mmx = g_ZSEnabledMMX;
  // Read straight from the registers, because the library's reset functions load its own preferred
  // values, which differ from the platform's default, and so cannot bring the caller's back.
  FpuStateGuard() {
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
  }
  ~FpuStateGuard() {
    __asm__ __volatile__("fldcw %0" : : "m"(cw));
    __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
    g_ZSEnabledSSE = sse;
    g_ZSEnabledMMX = mmx;
    ZSSetFPUCheckCallback(nullptr);
  }
};

void LoadControlWord(uint16_t cw) { __asm__ __volatile__("fldcw %0" : : "m"(cw)); }
void LoadMXCSR(uint32_t v) { __asm__ __volatile__("ldmxcsr %0" : : "m"(v)); }

TEST(FpuCheck, FindsEachChangedStateReportsItInOrderAndPutsItRight) {
  FpuStateGuard guard;
  FpuEvents events;
  ZSSetFPUCheckCallback(&events);
  g_ZSEnabledSSE = true;
  g_ZSEnabledMMX = false;

  ZSResetFPUState();
  ZSResetSSEControlWord();
  EXPECT_TRUE(ZSIsFPUControlWordOK());
  EXPECT_TRUE(ZSIsSSEControlWordOK());
  EXPECT_FALSE(ZSIsMMXStateOn());
  EXPECT_TRUE(ZSCheckFPUState("clean", nullptr));
  EXPECT_TRUE(events.seen.empty());

  // 64-bit precision (this platform's own default), rounding down in SSE
  // and a value left on the x87 stack.
  LoadControlWord(0x037F);
  LoadMXCSR(0x3F80);
  // MMX and x87 share their registers, so a value left on the x87 stack counts as MMX state left
  // on, even with g_ZSEnabledMMX false.
  __asm__ __volatile__("fld1" ::: "memory");
  EXPECT_TRUE(ZSIsMMXStateOn());
  EXPECT_FALSE(ZSIsFPUControlWordOK());
  EXPECT_FALSE(ZSIsSSEControlWordOK());
  EXPECT_FALSE(ZSCheckFPUState("blend", &events, nullptr));
  EXPECT_EQ((std::vector<std::string>{"mmx blend", "x87 blend", "sse blend"}), events.seen);
  EXPECT_EQ((std::vector<uint32_t>{0x037F, 0x3F80}), events.words);
  EXPECT_TRUE(ZSIsFPUControlWordOK());
  EXPECT_TRUE(ZSIsSSEControlWordOK());
  EXPECT_FALSE(ZSIsMMXStateOn());

  // Without SSE enabled the SSE word is not looked at.
  events.seen.clear();
  g_ZSEnabledSSE = false;
  LoadMXCSR(0x3F80);
  EXPECT_TRUE(ZSCheckFPUState("no sse", nullptr));
  EXPECT_TRUE(events.seen.empty());
  // The skipped word was not put right either: the register still holds 0x3F80 until the guard
  // reloads it.
  EXPECT_FALSE(ZSIsSSEControlWordOK());
}
#endif

}  // namespace
