// Growth rules and edge cases of the strings and containers.
#include <gtest/gtest.h>

#include <string>

#include "zs/system/ZSString.h"
#include "zs/system/zsstl.h"

namespace {

TEST(ZSString, EmptyStringsShareOneBufferAndNeverAllocate) {
  ZSStringA a, b;
  EXPECT_EQ(0u, a.size());
  EXPECT_EQ(0u, a.capacity());
  // Equal pointers, not equal text, show that both strings use the same buffer.
  EXPECT_EQ(a.c_str(), b.c_str());
  EXPECT_EQ(0, a.c_str()[0]);
  a.clear();
  a.assign("", "");
  a.append("x", "x" + 0);
  EXPECT_EQ(b.c_str(), a.c_str());
  ZSStringW w;
  w.append(u"");
  EXPECT_EQ(0u, w.capacity());
}

TEST(ZSString, PushBackAndAppendFollowTheDoublingRules) {
  ZSStringW w;
  // When full, push_back grows the capacity to twice the old one plus one: 0, 1, 3, 7, 15. The
  // fourth character finds 3 places taken and gets 7.
  const uint32_t expected[] = {1, 3, 3, 7, 7, 7, 7, 15};
  for (uint32_t i = 0; i < 8; ++i) {
    w.push_back(u'a' + (WCHAR)i);
    EXPECT_EQ(expected[i], w.capacity()) << "after push_back " << i + 1;
  }
  EXPECT_EQ(std::u16string(u"abcdefgh"), std::u16string(w.c_str()));

  std::u16string hundred(100, u'x'), ten(10, u'y'), three(300, u'z');
  ZSStringW s(hundred.c_str());
  EXPECT_EQ(100u, s.capacity());
  // An append doubles without the extra one: 110 characters do not fit 100, so the capacity
  // becomes 200. Where doubling is still too little, as with 100 + 300 below, it becomes exactly
  // the needed 400.
  s.append(ten.c_str());
  EXPECT_EQ(200u, s.capacity());
  ZSStringW t(hundred.c_str());
  t.append(three.c_str());
  EXPECT_EQ(400u, t.capacity());
  EXPECT_EQ(400u, t.size());
  // The terminator lies beyond the capacity as reported, so a string with size equal to capacity
  // still ends in a NUL.
  EXPECT_EQ(0, t.c_str()[400]);
}

TEST(ZSString, ResizeFillsWithNulAndKeepsCapacity) {
  ZSStringA s("ab");
  s.resize(5);
  ASSERT_EQ(5u, s.size());
  // Six bytes are compared: "ab", the three NULs of the fill and the terminator after them.
  EXPECT_EQ(0, memcmp("ab\0\0\0", s.c_str(), 6));
  uint32_t cap = s.capacity();
  s.resize(1);
  EXPECT_TRUE(s == "a");
  EXPECT_EQ(cap, s.capacity());
  s.clear();
  EXPECT_EQ(cap, s.capacity());
}

TEST(ZSString, FindCopyAndCompare) {
  ZSStringA s("abcdef");
  EXPECT_EQ(2u, s.find('c'));
  EXPECT_EQ(ZSStringA::npos, s.find('c', 3));
  // Starting the search at size() is allowed and finds nothing.
  EXPECT_EQ(ZSStringA::npos, s.find('c', 6));
  EXPECT_EQ(ZSStringA::npos, s.find('z'));
  char dst[10];
  // The filler makes a stray terminator visible: copy delivers the 4 characters left from offset
  // 2, although 10 were allowed, and dst[4] must still be '#'.
  memset(dst, '#', sizeof(dst));
  EXPECT_EQ(4u, s.copy(dst, 10, 2));
  EXPECT_EQ(0, memcmp("cdef#", dst, 5));  // no terminator written
  ZSStringA abc("abc");
  // Neither text may match when one is merely the beginning of the other.
  EXPECT_FALSE(abc == "abcd");
  EXPECT_FALSE(abc == "ab");
  EXPECT_TRUE(abc == "abc");
}

TEST(ZSString, AppendingAPieceOfItselfSurvivesGrowth) {
  ZSStringA s("0123456789");
  // The source range lies in the string's own buffer. Going from 10 to 16 characters may replace
  // that buffer, so the six characters have to be copied before the old one is released.
  s.append(s.c_str() + 2, s.c_str() + 8);
  EXPECT_TRUE(s == "0123456789234567");
  ZSStringW w(u"abc");
  // Source and destination overlap here: "bc" moves down by one place within the same string.
  w.assign(w.c_str() + 1, w.c_str() + 3);
  EXPECT_EQ(std::u16string(u"bc"), std::u16string(w.c_str()));
}

TEST(ZSString, NarrowFormatLimits) {
  struct Case {
    int length;
    bool appended;
  } cases[] = {{2048, true}, {2049, true}, {65536, true}, {70000, false}};
  // The zero-padded number is exactly c.length characters long. Past the limit the whole result is
  // dropped and not cut, so the size stays 0; for the others the final '7' shows that the end
  // arrived.
  for (const Case& c : cases) {
    ZSStringA s;
    s.format("%s%0*d", "", c.length, 7);
    EXPECT_EQ(c.appended ? (uint32_t)c.length : 0u, s.size()) << c.length;
    if (c.appended) {
      EXPECT_EQ('7', s.c_str()[c.length - 1]);
    }
  }
}

TEST(ZSString, WideFormatTakesWideAndNarrowStringsAndHasItsLimits) {
  ZSStringW s;
  // In a wide format %s takes a wide string and %hs a narrow one, whose UTF-8 bytes c3 a9 become
  // one unit.
  s.format(u"%s-%hs-%d-%5.2f-%x-%c", u"wide\u00e9", "narrow\xc3\xa9", -42, 3.14159, 255, (int)u'Z');
  EXPECT_EQ(std::u16string(u"wide\u00e9-narrow\u00e9--42- 3.14-ff-Z"), std::u16string(s.c_str()));
  struct Case {
    int length;
    bool appended;
  } cases[] = {{1023, true}, {1024, true}, {65535, true}, {65536, false}};
  // The wide limit is lower than the narrow one: 65535 characters are appended, 65536 are not. A
  // refused append leaves the earlier "pre" in place, hence the size of 3.
  for (const Case& c : cases) {
    ZSStringW t(u"pre");
    t.append_format(u"%0*d", c.length, 1);
    EXPECT_EQ(3u + (c.appended ? (uint32_t)c.length : 0u), t.size()) << c.length;
  }
}

TEST(ZSPodVector, GrowthRules) {
  ZSPodVector<char> v;
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(nullptr, v.data());
  const uint32_t caps[] = {1, 3, 3, 7};
  for (int i = 0; i < 4; ++i) {
    v.push_back((char)('a' + i));
    EXPECT_EQ(caps[i], v.capacity());
  }
  ZSPodVector<WCHAR> r;
  r.reserve(8);
  // Growth by resize takes the larger of double the capacity and the size asked for: 8 becomes 16
  // for 10 elements, then 16 becomes 40 for 40, since 32 would not do.
  r.resize(10);
  EXPECT_EQ(16u, r.capacity());
  r.resize(40);
  EXPECT_EQ(40u, r.capacity());
  r.resize(3);
  EXPECT_EQ(40u, r.capacity());

  ZSPodVector<char> full;
  full.reserve(4);
  const char abcd[] = "abcd";
  full.insert(full.end(), abcd, abcd + 4);
  ASSERT_EQ(4u, full.capacity());
  const char xyz[] = "xyz";
  // Inserting into a full vector grows to twice the capacity plus the count inserted, 2 * 4 + 3 =
  // 11, and the tail "bcd" moves behind the new elements.
  full.insert(full.begin() + 1, xyz, xyz + 3);
  EXPECT_EQ(11u, full.capacity());
  EXPECT_EQ(std::string("axyzbcd"), std::string(full.data(), full.size()));
}

TEST(ZSInlineVector, StaysInlineThenMovesToTheHeap) {
  ZSInlineVector<WCHAR> v;
  for (int i = 0; i < 256; ++i) v.push_back((WCHAR)i);
  EXPECT_TRUE(v.IsInline());
  EXPECT_EQ(256u, v.capacity());
  // The 257th element no longer fits the inline room. The capacity follows the push_back rule, 2 *
  // 256 + 1 = 513, and the 256 earlier elements must move along.
  v.push_back(256);
  EXPECT_FALSE(v.IsInline());
  EXPECT_EQ(513u, v.capacity());
  for (uint32_t i = 0; i < v.size(); ++i) ASSERT_EQ((WCHAR)i, v[i]);
  // Destruction frees the heap storage and never the inline room (the
  // sanitizer build checks both).
}

}  // namespace
