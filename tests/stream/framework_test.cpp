// Locks, the library clock and the converting string holder.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "VoIPFramework.h"
#include "support/virtual_clock.h"
#include "zqsim/clock.h"

namespace {

TEST(CritSec, IsRecursiveAndTryLockFailsOnlyForOtherThreads) {
  CVoIPCritSec cs;
  cs.Lock();
  cs.Lock();
  EXPECT_NE(0, cs.TryLock());  // the owner may take it again
  int otherGot = -1;
  // The attempt needs a thread of its own, since the owner would simply get the recursive lock
  // again.
  std::thread([&] { otherGot = cs.TryLock(); }).join();
  EXPECT_EQ(0, otherGot);
  cs.Unlock();
  cs.Unlock();
  // Two Lock calls and one successful TryLock make three levels, so two Unlock calls leave one.
  std::thread([&] { otherGot = cs.TryLock(); }).join();
  EXPECT_EQ(0, otherGot);  // one level is still held
  cs.Unlock();
  std::thread([&] {
    otherGot = cs.TryLock();
    // A level can only be given back by the thread that took it, so the release happens inside the
    // thread and before cs is destroyed.
    if (otherGot) cs.Unlock();
  }).join();
  EXPECT_NE(0, otherGot);
}

TEST(CritSec, AutoLockExcludesOtherThreadsForItsScope) {
  CVoIPCritSec cs;
  // Two threads inside the lock at once would make this count reach 2. The plain counter beside it
  // is protected by the lock alone, so lost updates would leave it below 40000.
  std::atomic<int> inside{0};
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      CVoIPAutoLock lock(&cs);
      EXPECT_EQ(1, ++inside);
      ++counter;
      --inside;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(40000, counter);
}

class ReferenceClock : public zqtest::VirtualClockTest {
 protected:
  // Starts at 5 seconds, not at zero, so a reading of 0 after a reset shows that the origin is
  // really subtracted.
  ReferenceClock() : VirtualClockTest(5 * 10000000LL) {}
  void TearDown() override {
    // The tests change the counter rate, so it is set back to 10 MHz for the tests that follow.
    ZqSimClockSetFrequency(10000000);
    VirtualClockTest::TearDown();
  }
};

TEST_F(ReferenceClock, CountsFromTheLastReset) {
  ASSERT_NE(0, ResetReferenceClock());
  EXPECT_EQ(0, GetReferenceTime());
  ZqSimClockAdvance100ns(12345);
  EXPECT_EQ(12345, GetReferenceTime());
  ResetReferenceClock();
  EXPECT_EQ(0, GetReferenceTime());
  ZqSimClockAdvanceMs(1000);
  EXPECT_EQ(10000000, GetReferenceTime());
}

TEST_F(ReferenceClock, DoesNotOverflowAfterTwoDaysOnAFastCounter) {
  ZqSimClockSetFrequency(1000000000);  // 1 GHz
  ResetReferenceClock();
  // Two days are 1.728e12 units of 100 ns. At 1 GHz that is 1.728e14 counts, and multiplying these
  // by 10,000,000 before dividing would give 1.7e21, far beyond 64 bits.
  const int64_t twoDays = 48LL * 3600 * 10000000;
  ZqSimClockAdvance100ns(twoDays);
  EXPECT_EQ(twoDays, GetReferenceTime());
  ZqSimClockSetFrequency(3000000000LL);  // the origin is re-read at this rate
  ResetReferenceClock();
  // The extra 7 units show that the lowest digits survive the conversion: at 3 GHz one unit is 300
  // counts.
  ZqSimClockAdvance100ns(twoDays + 7);
  EXPECT_EQ(twoDays + 7, GetReferenceTime());
}

TEST(ReferenceClockReal, IsSmallRightAfterAReset) {
  ResetReferenceClock();
  LONGLONG t = GetReferenceTime();
  EXPECT_GE(t, 0);
  // Less than one second, a wide margin for a slow machine.
  EXPECT_LT(t, 10000000);
}

TEST(AutoConvertString, GivesBackTheFormItWasMadeFromWithoutConverting) {
  const WCHAR* wide = u"caf\u00e9";
  CAutoConvertString w(wide, 0);
  // Compares the pointers, not the text: the holder must hand back the very string it was given.
  EXPECT_EQ(wide, w.GetWide());
  const char* narrow = "na\xc3\xafve";
  CAutoConvertString n(narrow, 0);
  EXPECT_EQ(narrow, n.GetNarrow());
}

TEST(AutoConvertString, ConvertsOnceAndKeepsTheBuffer) {
  // The accented letter becomes two UTF-8 bytes. The emoji is a surrogate pair in UTF-16 and must
  // become one four-byte sequence, not two of three bytes.
  CAutoConvertString w(u"caf\u00e9 \U0001F600", 0);
  const char* first = w.GetNarrow();
  ASSERT_NE(nullptr, first);
  EXPECT_STREQ("caf\xc3\xa9 \xf0\x9f\x98\x80", first);
  // The same pointer again means that the first result was kept and stays valid.
  EXPECT_EQ(first, w.GetNarrow());

  CAutoConvertString n("caf\xc3\xa9", 0);
  const WCHAR* wide = n.GetWide();
  ASSERT_NE(nullptr, wide);
  EXPECT_EQ(std::u16string(u"caf\u00e9"), std::u16string(wide));
  EXPECT_EQ(wide, n.GetWide());
}

TEST(AutoConvertString, EmptyStringBecomesOneTerminator) {
  CAutoConvertString w(u"", 0);
  const char* narrow = w.GetNarrow();
  // Empty text must stay distinct from a failed conversion, which gives null.
  ASSERT_NE(nullptr, narrow);
  EXPECT_EQ('\0', narrow[0]);
  CAutoConvertString n("", 0);
  const WCHAR* wide = n.GetWide();
  ASSERT_NE(nullptr, wide);
  EXPECT_EQ(u'\0', wide[0]);
}

TEST(AutoConvertString, NullTextAndUnknownCodePageGiveNull) {
  CAutoConvertString none(static_cast<const WCHAR*>(nullptr), 0);
  EXPECT_EQ(nullptr, none.GetNarrow());
  CAutoConvertString badPage("abc", 12345);
  EXPECT_EQ(nullptr, badPage.GetWide());
  EXPECT_EQ(nullptr, badPage.GetWide());  // nothing was remembered
}

}  // namespace
