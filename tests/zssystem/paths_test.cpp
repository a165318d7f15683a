// Path splitting, extensions, patterns and the path services.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "support/files.h"
#include "zs/system/Error.h"
#include "zs/system/filesys.h"
#include "zs/system/text.h"
#include "zqplatform/fileapi.h"

namespace {

// Checks path splitting, extensions and wildcards as pure text work, then the services that touch
// the disk in a temporary directory. Tables are written once in narrow form and converted, so
// narrow and wide overloads answer to the same expectations, with results brought to std::string
// for comparison. The directory test builds on its own steps: it makes a directory, fills it,
// scans it and deletes from it, so their order matters.
std::string A(const ZSStringA& s) { return std::string(s.c_str(), s.size()); }
std::string W(const ZSStringW& s) { return A(ZSTextWideToUTF8(s)); }
std::string W(const WCHAR* s) { return A(ZSTextWideToUTF8(s, -1)); }

// In each row left + name gives the path again, and so does root + rootRest: "c:x\y" is "c:x\" +
// "y" and also "c:" + "x\y".
struct SplitCase {
  const char* path;
  const char* name;
  const char* left;
  const char* rootRest;
  const char* root;
};

// A relative path with separators counts its first component as the root, so "x\y\z" has root
// "x\". A server and share form a root when written with backslashes; "//server/share/x" has just
// "/".
const SplitCase kCases[] = {
    {"", "", "", "", ""},
    {"x", "x", "", "x", ""},
    {"x\\y\\z", "z", "x\\y\\", "y\\z", "x\\"},
    {"x\\y\\z\\", "", "x\\y\\z\\", "y\\z\\", "x\\"},
    {"c:", "", "c:", "", "c:"},
    {"c:x\\y", "y", "c:x\\", "x\\y", "c:"},
    {"c:\\x\\", "", "c:\\x\\", "x\\", "c:\\"},
    {"\\x\\y", "y", "\\x\\", "x\\y", "\\"},
    {"\\\\server\\share", "share", "\\\\server\\", "", "\\\\server\\share"},
    {"\\\\server\\share\\x\\y", "y", "\\\\server\\share\\x\\", "x\\y", "\\\\server\\share\\"},
    {"c:/x/y", "y", "c:/x/", "x/y", "c:/"},
    {"//server/share/x", "x", "//server/share/", "/server/share/x", "/"},
    {"/tmp/rec/a.avi", "a.avi", "/tmp/rec/", "tmp/rec/a.avi", "/"},
};

TEST(PathSplit, NarrowAndWideFormsAgreeWithTheTable) {
  for (const SplitCase& c : kCases) {
    ZSStringA a(c.path);
    ZSStringW w = ZSTextAnsiToWide(a);
    EXPECT_STREQ(c.name, ZSFileSplitPath(c.path)) << c.path;
    EXPECT_EQ(c.name, A(ZSFileSplitPathRight(a))) << c.path;
    EXPECT_EQ(c.left, A(ZSFileSplitPathLeft(a))) << c.path;
    EXPECT_STREQ(c.rootRest, ZSFileSplitRoot(c.path)) << c.path;
    EXPECT_EQ(c.root, A(ZSFileSplitRoot(a))) << c.path;
    EXPECT_EQ(c.name, W(ZSFileSplitPathRight(w))) << c.path;
    EXPECT_EQ(c.left, W(ZSFileSplitPathLeft(w))) << c.path;
    EXPECT_EQ(c.rootRest, W(ZSFileSplitRoot(w.c_str()))) << c.path;
    EXPECT_EQ(c.root, W(ZSFileSplitRoot(w))) << c.path;
  }
  EXPECT_EQ(0, ZSFileSystemSelfTest());
}

TEST(PathSplit, Extensions) {
  // The extension starts at the last dot after the last separator, so "x.y\z" has none and
  // ".profile" is nothing but extension.
  struct Case {
    const char* path;
    const char* ext;
    const char* stripped;
  } cases[] = {{"x\\clip.avi", ".avi", "x\\clip"},
               {"archive.tar.gz", ".gz", "archive.tar"},
               {"x.y\\z", "", "x.y\\z"},
               {".profile", ".profile", ""},
               {"c:name", "", "c:name"}};
  for (auto& c : cases) {
    EXPECT_EQ(c.ext, A(ZSFileGetExtension(ZSStringA(c.path)))) << c.path;
    EXPECT_EQ(c.stripped, A(ZSFileStripExtension(ZSStringA(c.path)))) << c.path;
    ZSStringW w = ZSTextAnsiToWide(c.path, -1);
    EXPECT_EQ(c.ext, W(ZSFileGetExtension(w))) << c.path;
  }
}

TEST(PathSplit, WildcardPatterns) {
  // A '?' takes exactly one character and "*.*" demands a dot. For "*ab" and "aab" the star must
  // be retried: taking nothing fails at the second 'a', taking one character succeeds.
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {{"*.avi", "CLIP.AVI", true}, {"*.*", "nodot", false}, {"a?", "a", false}, {"a?", "ab", true},
               {"*", "", true},             {"", "", true},            {"", "a", false},  {"a*b*c", "axxbyyc", true},
               {"*ab", "aab", true},        {"*?", "", false},         {"a*c", "abcd", false}};
  for (auto& c : cases) {
    EXPECT_EQ(c.match, ZSFileMatchPattern(c.pattern, c.name)) << c.pattern << " " << c.name;
    ZSStringW p = ZSTextAnsiToWide(c.pattern, -1), n = ZSTextAnsiToWide(c.name, -1);
    EXPECT_EQ(c.match, ZSFileMatchPattern(p.c_str(), n.c_str())) << c.pattern << " " << c.name;
  }
}

class PathServices : public zqtest::WithTempDir<> {
 protected:
  PathServices() : WithTempDir("paths") {}
  void SetUp() override {
    WithTempDir::SetUp();
    wdir_ = ZSTextUTF8ToWide(dir_.c_str(), -1);
  }
  ZSStringW Path(const char* rel) { return ZSJoinPath(wdir_.c_str(), ZSTextUTF8ToWide(rel, -1).c_str()); }
  ZSStringW wdir_;
};

TEST_F(PathServices, DirectoriesFilesAndScans) {
  ZSStringW sub = Path("sub\\\\");
  ZSMakeDirectory(sub.c_str());  // trailing separators go first
  EXPECT_TRUE(ZSPathExists(Path("sub").c_str()));
  EXPECT_THROW(ZSMakeDirectory(Path("sub").c_str()), MyWin32Error);
  try {
    // Just the last component is made; a missing parent is an error.
    ZSMakeDirectory(Path("missing\\deeper").c_str());
    FAIL();
  } catch (const MyError& e) {
    EXPECT_STREQ("Cannot create directory: The system cannot find the path specified.", e.gets());
  }
  for (const char* name : {"sub\\a.avi", "sub\\b.AVI", "sub\\c.txt"}) {
    HANDLE h = CreateFileW(Path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD n;
    ASSERT_TRUE(WriteFile(h, "12345", 5, &n, nullptr));
    CloseHandle(h);
  }
  ZSDirectoryScanner scan(Path("sub\\*.avi").c_str());
  // A set keeps the check independent of the scan's order. "*.avi" also finds b.AVI, since case is
  // ignored.
  std::set<std::string> found;
  while (scan.Next()) {
    EXPECT_FALSE(scan.IsDirectory());
    EXPECT_EQ(5u, scan.Size());
    found.insert(W(scan.Name()));
  }
  EXPECT_EQ((std::set<std::string>{"a.avi", "b.AVI"}), found);
  EXPECT_NE(0u, ZSGetFileWriteTime(Path("sub\\a.avi").c_str()));
  // 0 stands for a file that is not there; the call does not throw.
  EXPECT_EQ(0u, ZSGetFileWriteTime(Path("sub\\none.avi").c_str()));
  EXPECT_TRUE(ZSDeleteFile(Path("sub\\a.avi").c_str()));
  EXPECT_FALSE(ZSDeleteFile(Path("sub\\a.avi").c_str()));
  EXPECT_GT(ZSGetFreeDiskSpace(wdir_.c_str()), 0);
  ZSStringW withSep = wdir_;
  withSep.push_back(u'/');
  // Both forms name the same volume. Other tests write to it meanwhile, so
  // the two readings may differ by what they wrote in between.
  const long long plain = (long long)ZSGetFreeDiskSpace(wdir_.c_str());
  const long long separated = (long long)ZSGetFreeDiskSpace(withSep.c_str());
  EXPECT_GT(separated, 0);
  // The tolerance, 4 << 30, is 4 GiB.
  EXPECT_LT(std::llabs(plain - separated), 4LL << 30);
}

TEST(PathServicesPure, JoinAndVolume) {
  // A separator is added only where needed: none after nothing, a bare drive or a closing slash.
  // After "c:" it would change the meaning from the drive's current directory to its root.
  EXPECT_EQ("f", W(ZSJoinPath(u"", u"f")));
  EXPECT_EQ("c:f", W(ZSJoinPath(u"c:", u"f")));
  EXPECT_EQ("c:\\d\\f", W(ZSJoinPath(u"c:\\d", u"f")));
  EXPECT_EQ("c:\\d/f", W(ZSJoinPath(u"c:\\d/", u"f")));
  ZSStringW vol = ZSGetVolumePath(u"/tmp/zq_no_such_file");
  ASSERT_FALSE(vol.empty());
  EXPECT_EQ(u'/', vol.c_str()[vol.size() - 1]);
  EXPECT_EQ(u'/', vol.c_str()[0]);
  ZSStringW full = ZSResolveFullPath(u"a/../b\\c");
  EXPECT_EQ(u'/', full.c_str()[0]);
  // Only the end is compared, because the front depends on the current directory. "a/.." cancels
  // out and the backslash becomes a slash.
  EXPECT_EQ("b/c", W(full).substr(W(full).size() - 3));
}

}  // namespace
