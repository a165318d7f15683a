// Conversion between UTF-16, the ANSI code page (UTF-8 here) and UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "zs/system/text.h"

namespace {

// Built from pointer and size, not from the terminator, so that a wrong length or an embedded NUL
// shows in the comparison.
std::string Bytes(const ZSStringA& s) { return std::string(s.c_str(), s.size()); }
std::u16string Units(const ZSStringW& s) { return std::u16string(s.c_str(), s.size()); }

// A surrogate pair is joined before it is encoded: D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200
// = 0x1F600, which takes four bytes. A surrogate without its partner turns into one '?', and the
// unit after it is still converted.
TEST(ZSText, UTF8EncodingCases) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"A", "A"},
      {u"\u00e9", "\xc3\xa9"},
      {u"\u20ac", "\xe2\x82\xac"},
      {u"\xD83D\xDE00", "\xf0\x9f\x98\x80"},
      {u"x\xD800", "x?"},      // unpaired high surrogate at the end
      {u"\xD800y", "?y"},      // high surrogate followed by no low one
  };
  for (auto& c : cases) EXPECT_EQ(c.out, Bytes(ZSTextWideToUTF8(c.in.c_str(), (int)c.in.size()))) << c.out;
  // A length of -1 means that the text runs to its terminator.
  EXPECT_EQ("abc", Bytes(ZSTextWideToUTF8(u"abc", -1)));
}

TEST(ZSText, UTF8DecodingStopsAtTheFirstMalformedSequence) {
  // What precedes the malformed bytes is kept and all that follows is dropped, even valid text
  // such as the B of the second case. That literal is in two pieces because \x80B would be read as
  // one hexadecimal escape.
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\xf0\x9f\x98\x80", u"\xD83D\xDE00"},
      {"A\x80" "B", u"A"},          // stray continuation byte
      {"Z\xe2\x82", u"Z"},          // truncated sequence
      {"\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9"},
      {"a\xf8z", u"a"},             // no valid lead byte
  };
  for (auto& c : cases) EXPECT_EQ(c.out, Units(ZSTextUTF8ToWide(c.in.c_str(), (int)c.in.size())));
  EXPECT_EQ(u"abc", Units(ZSTextUTF8ToWide("abc", -1)));
}

TEST(ZSText, AnsiCodePageRoundTripsAndCountsWithoutTerminator) {
  const std::u16string wide = u"Caf\u00e9 \U0001F600";
  ZSStringA ansi = ZSTextWideToAnsi(wide.c_str(), -1);
  EXPECT_EQ("Caf\xc3\xa9 \xf0\x9f\x98\x80", Bytes(ansi));
  EXPECT_EQ(wide, Units(ZSTextAnsiToWide(ansi)));

  char buf[32];
  // Four characters of 1, 1, 1 and 2 bytes, a space and a four-byte character make 10 bytes. Back
  // in UTF-16 they are 7 units, the last character taking two. The calls below read what this one
  // leaves in buf.
  EXPECT_EQ(10, ZSTextWideToAnsi(buf, sizeof(buf), wide.c_str(), -1));
  EXPECT_EQ(10, ZSTextWideToAnsiLength(wide.c_str(), -1));
  EXPECT_EQ(7, ZSTextAnsiToWideLength(buf, -1));
  WCHAR wbuf[32];
  EXPECT_EQ(7, ZSTextAnsiToWide(wbuf, 32, buf, -1));
  // No length is passed, so this also shows that the terminator was written although the count
  // leaves it out.
  EXPECT_EQ(wide, std::u16string(wbuf));
}

TEST(ZSText, EmptyAndFailedConversionsGiveEmptyResults) {
  char buf[4] = "zzz";
  // An empty text and a failure both return 0, so the result alone does not tell them apart. The
  // buffers start with 'z' to prove that the terminator is really stored.
  EXPECT_EQ(0, ZSTextWideToAnsi(buf, sizeof(buf), u"", -1));
  EXPECT_EQ(0, buf[0]);
  EXPECT_TRUE(ZSTextWideToAnsi(u"", -1).empty());
  EXPECT_TRUE(ZSTextWideToAnsi(nullptr, -1).empty());
  // Too small a destination fails and leaves an empty text.
  char tiny[3] = "zz";
  EXPECT_EQ(0, ZSTextWideToAnsi(tiny, sizeof(tiny), u"abcdef", -1));
  EXPECT_EQ(0, tiny[0]);
}

}  // namespace

namespace {

// Each argument is the address of a value, for strings too: &a is a pointer to the string pointer.
// The vector keeps the array alive during the call.
std::u16string Pos(const WCHAR* fmt, std::initializer_list<const void*> args) {
  std::vector<const void*> v(args);
  ZSStringW s = ZSTextFormatPositional(fmt, (int)v.size(), v.data());
  return std::u16string(s.c_str(), s.size());
}

TEST(ZSTextFormatPositional, SelectsArgumentsPadsAndPrintsSizes) {
  const WCHAR* a = u"a";
  const WCHAR* b = u"b";
  EXPECT_EQ(u"b a", Pos(u"%[1]s %[0]s", {&a, &b}));
  int v42 = 42, v7 = 7;
  EXPECT_EQ(u"   42", Pos(u"%5d", {&v42}));
  EXPECT_EQ(u"42   |", Pos(u"%-5d|", {&v42}));
  EXPECT_EQ(u"00042", Pos(u"%05d", {&v42}));
  EXPECT_EQ(u"0007", Pos(u"%.4d", {&v7}));
  // The star takes its width from the argument before the value.
  int width = -3;
  EXPECT_EQ(u"7", Pos(u"%*d", {&width, &v7}));  // negative width: no padding
  // A size moves to the next unit once it amounts to at least 10 of it: 10239 stays in bytes and
  // 10240 is 10 KB. So 5 << 30 prints as 5120 MB, being less than 10 GB.
  struct Size {
    long long v;
    const char16_t* text;
  } sizes[] = {{10239, u"10239 bytes"},       {10240, u"10 KB"},        {5ll << 30, u"5120 MB"},
               {3ll << 40, u"3072 GB"},       {1ll << 45, u"32 TB"},    {-2048, u"-2048 bytes"}};
  for (auto& s : sizes) EXPECT_EQ(std::u16string(s.text), Pos(u"%llzs", {&s.v}));
  // %n prints nothing and stores the number of characters so far, 2 for "ab"; the start value of
  // -1 shows that it was stored.
  int count = -1;
  const char* narrow = "xy\xc3\xa9";
  EXPECT_EQ(u"ab xy\u00e9%", Pos(u"ab%n %hs%%", {&count, &narrow}));
  EXPECT_EQ(2, count);
  // An unknown conversion yields no text, and output goes on after it.
  EXPECT_EQ(u"[]x", Pos(u"[%q]x", {}));
  double pi = 3.14159;
  EXPECT_EQ(u"3.14", Pos(u"%.2f", {&pi}));
  ZSStringW listed = ZSTextFormatPositionalF(u"c=%s%s", 2, &a, &b);
  EXPECT_EQ(u"c=ab", std::u16string(listed.c_str()));
}

}  // namespace
