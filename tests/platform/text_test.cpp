// Code-page conversion with the Windows calling rules, and the UTF-16 helpers.
#include <gtest/gtest.h>

#include <string>

#include "zqplatform/win32.h"

namespace {

// Checks text conversion between UTF-16 and the platform's code pages, and then the UTF-16 string
// helpers. A target size of 0 asks for the needed length without writing. A source length of -1
// means that the text is terminated, and the terminator then counts in the result. Failed
// conversions return 0, and several tests read the reason from GetLastError afterwards.
TEST(CodePages, SizeQueryIncludesTheTerminatorWithMinusOne) {
  EXPECT_EQ(4, MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0));
  EXPECT_EQ(3, MultiByteToWideChar(CP_ACP, 0, "abc", 3, nullptr, 0));
  // Two characters of two bytes each and the terminator make 5, because CP_ACP stands for UTF-8 on
  // this platform.
  EXPECT_EQ(5, WideCharToMultiByte(CP_ACP, 0, u"\u00e9\u00e9", -1, nullptr, 0, nullptr, nullptr));
}

TEST(CodePages, RoundTripsEveryPlane) {
  // The four characters take one, two, three and four bytes in UTF-8, ten in all, so the way back
  // must report 11 with the terminator.
  const std::string utf8 = "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // A é € 😀
  WCHAR wide[16];
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide, 16);
  ASSERT_EQ(6, n);  // A, é, €, surrogate pair, terminator
  EXPECT_EQ(std::u16string(u"A\u00e9\u20ac\U0001F600"), std::u16string(wide));
  char back[32];
  n = WideCharToMultiByte(CP_ACP, 0, wide, -1, back, sizeof(back), nullptr, nullptr);
  ASSERT_EQ((int)utf8.size() + 1, n);
  EXPECT_EQ(utf8, std::string(back));
}

TEST(CodePages, TooSmallBufferFailsWithInsufficientBuffer) {
  // Three characters and the terminator need four elements. A buffer that is too small must give
  // 0, not a partial count.
  WCHAR small[2];
  EXPECT_EQ(0, MultiByteToWideChar(CP_ACP, 0, "abc", -1, small, 2));
  EXPECT_EQ((DWORD)ERROR_INSUFFICIENT_BUFFER, GetLastError());
  char tiny[2];
  EXPECT_EQ(0, WideCharToMultiByte(CP_ACP, 0, u"abc", -1, tiny, 2, nullptr, nullptr));
  EXPECT_EQ((DWORD)ERROR_INSUFFICIENT_BUFFER, GetLastError());
}

TEST(CodePages, InvalidInputIsReplacedOrRefused) {
  WCHAR out[8];
  // The literal is split because a hex escape takes in all hex digits that follow, and b is one of
  // them.
  const char bad[] = "a\xff" "b";
  // The bad byte becomes one U+FFFD: a, the replacement, b and the terminator make 4.
  EXPECT_EQ(4, MultiByteToWideChar(CP_ACP, 0, bad, -1, out, 8));
  EXPECT_EQ(0xFFFD, out[1]);
  EXPECT_EQ(0, MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bad, -1, out, 8));
  EXPECT_EQ((DWORD)ERROR_NO_UNICODE_TRANSLATION, GetLastError());
  const WCHAR lone[] = {u'x', 0xD800, u'y', 0};
  char narrow[16];
  // The unpaired surrogate turns into the three bytes of U+FFFD, so the count is 1 + 3 + 1 and the
  // terminator.
  EXPECT_EQ(6, WideCharToMultiByte(CP_ACP, 0, lone, -1, narrow, 16, nullptr, nullptr));
  EXPECT_EQ("x\xef\xbf\xbdy", std::string(narrow));
  EXPECT_EQ(0, MultiByteToWideChar(CP_ACP, 0, nullptr, -1, out, 8));
  EXPECT_EQ(0, MultiByteToWideChar(12345, 0, "a", -1, out, 8));  // unknown code page
}

TEST(WideStrings, Helpers) {
  EXPECT_EQ(5u, zq_wcslen(u"hello"));
  EXPECT_EQ(0, zq_wcsicmp(u"\\\\?\\USB#VID_1234", u"\\\\?\\usb#vid_1234"));
  EXPECT_LT(zq_wcscmp(u"abc", u"abd"), 0);
  EXPECT_EQ(0, zq_wcsnicmp(u"HelloX", u"helloY", 5));
  WCHAR buf[4];
  // The size includes the terminator, so only three characters fit.
  zq_wcslcpy(buf, u"truncate", 4);
  EXPECT_EQ(std::u16string(u"tru"), std::u16string(buf));
  const WCHAR* path = u"\\\\?\\pci#ven_1cd7&dev_0010";
  // The prefix of four characters and "pci#" put the match at offset 8. The search ignores case,
  // unlike zq_wcsstr on the next line, which finds nothing.
  EXPECT_EQ(path + 8, zq_wcsistr(path, u"VEN_1CD7"));
  EXPECT_EQ(nullptr, zq_wcsstr(path, u"VEN_1CD7"));
  EXPECT_EQ(path + 3, zq_wcsrchr(path, u'\\'));
  EXPECT_EQ(4, lstrlenW(u"abcd"));
  EXPECT_EQ(0, lstrlenW(nullptr));
  // The copy belongs to the caller and is released with free.
  WCHAR* dup = zq_wcsdup(u"copy");
  EXPECT_EQ(std::u16string(u"copy"), std::u16string(dup));
  free(dup);
}

}  // namespace
