// Win32 assist helpers over the stand-in's registry, modules and process
// times.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "zs/system/filesys.h"
#include "zs/system/text.h"
#include "zs/system/w32assist.h"
#include "zqplatform/fileapi.h"
#include "zqplatform/libloader.h"
#include "zqplatform/processthreads.h"
#include "zqplatform/registry.h"
#include "zqsim/registry.h"

namespace {

std::string U8(const ZSStringW& s) { return ZSTextWideToUTF8(s).c_str(); }

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZqSimRegistryClear();
    keys_ = ZqSimRegistryOpenKeys();
  }
  void TearDown() override {
    EXPECT_EQ(keys_, ZqSimRegistryOpenKeys());  // every helper closed its key
    ZqSimRegistryClear();
  }
  int keys_ = 0;
};

TEST_F(RegistryTest, ValuesRoundTripUnderTheApplicationKey) {
  // Nothing exists before the first write.
  EXPECT_EQ(nullptr, ZSRegOpenAppKey(nullptr));
  int n = 0;
  EXPECT_FALSE(ZSRegReadInt(nullptr, u"Volume", n));

  ASSERT_TRUE(ZSRegWriteInt(nullptr, u"Volume", -7));
  ASSERT_TRUE(ZSRegWriteString(u"Recent", u"File1", u"D:\\clips\\a.avi"));
  const uint8_t blob[5] = {1, 0, 2, 0, 3};
  ASSERT_TRUE(ZSRegWriteBinary(u"Recent", u"Layout", blob, sizeof(blob)));

  EXPECT_TRUE(ZSRegReadInt(nullptr, u"volume", n));  // names ignore case
  EXPECT_EQ(-7, n);
  ZSStringW s;
  ASSERT_TRUE(ZSRegReadString(u"Recent", u"File1", s));
  EXPECT_EQ("D:\\clips\\a.avi", U8(s));
  uint8_t out[8] = {};
  EXPECT_EQ(5u, ZSRegReadBinary(u"Recent", u"Layout", out, sizeof(out)));
  EXPECT_EQ(0, memcmp(blob, out, 5));
  EXPECT_EQ(0u, ZSRegReadBinary(u"Recent", u"Layout", out, 4));  // does not fit

  // The helpers write where a plain registry client finds them.
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Zenquill\\Capture SDK\\Recent", 0, KEY_READ, &key));
  DWORD type = 0, size = 0;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"File1", nullptr, &type, nullptr, &size));
  EXPECT_EQ((DWORD)REG_SZ, type);
  EXPECT_EQ((DWORD)(15 * sizeof(WCHAR)), size);  // with its terminator
  // A key opened for reading refuses writes.
  DWORD v = 1;
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExW(key, u"x", 0, REG_DWORD, (const BYTE*)&v, 4));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));

  // A value of the wrong kind is not read as another.
  EXPECT_FALSE(ZSRegReadInt(u"Recent", u"File1", n));
  EXPECT_FALSE(ZSRegReadString(nullptr, u"Volume", s));

  EXPECT_TRUE(ZSRegDeleteValue(nullptr, u"Volume"));
  EXPECT_FALSE(ZSRegDeleteValue(nullptr, u"Volume"));
  EXPECT_FALSE(ZSRegReadInt(nullptr, u"Volume", n));
}

TEST_F(RegistryTest, StringsWithoutTerminatorOrOfOddLengthAreReadSafely) {
  HKEY key = ZSRegCreateAppKey(nullptr);
  ASSERT_NE(nullptr, key);
  const WCHAR text[] = u"abcdef";
  struct {
    const char* what;
    DWORD bytes;
    const char* expected;
  } cases[] = {
      {"no terminator", 6 * sizeof(WCHAR), "abcdef"},
      {"odd length", 5, "ab"},
      {"empty", 0, ""},
      {"terminator inside", 7 * sizeof(WCHAR), "abcdef"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"Name", 0, REG_SZ, (const BYTE*)text, c.bytes));
    ZSStringW s;
    ASSERT_TRUE(ZSRegReadString(nullptr, u"Name", s));
    EXPECT_EQ(c.expected, U8(s));
  }
  // The raw query reports the size it needs when the buffer is too small.
  BYTE small[4];
  DWORD size = sizeof(small);
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key, u"Name", nullptr, nullptr, small, &size));
  EXPECT_EQ((DWORD)(7 * sizeof(WCHAR)), size);
  RegCloseKey(key);
}

TEST(Modules, LibraryFolderIsTheCoreLibrarysAndProgramFolderTheProgramsOwn) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  std::string program(exe);
  program.resize(program.rfind('/') + 1);
  EXPECT_EQ(program, U8(ZSGetProgramFolder()));

  // The core library is a shared object of its own, in another folder.
  HMODULE core = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 (LPCWSTR)(const void*)&ZSGetLibraryFolder, &core));
  WCHAR path[MAX_PATH];
  ASSERT_NE(0u, GetModuleFileNameW(core, path, MAX_PATH));
  std::string file = ZSTextWideToUTF8(path, -1).c_str();
  EXPECT_EQ("libzenquillcore.so", file.substr(file.rfind('/') + 1));
  EXPECT_EQ(file.substr(0, file.rfind('/') + 1), U8(ZSGetLibraryFolder()));
  EXPECT_NE(U8(ZSGetProgramFolder()), U8(ZSGetLibraryFolder()));

  // The program's handle names the program; an address that is no module's
  // start is refused.
  ASSERT_NE(0u, GetModuleFileNameW(GetModuleHandleW(nullptr), path, MAX_PATH));
  EXPECT_EQ(std::string(exe), ZSTextWideToUTF8(path, -1).c_str());
  EXPECT_EQ(0u, GetModuleFileNameW((HMODULE)((char*)core + 16), path, MAX_PATH));
}

TEST(Modules, EntryPointsAreFoundOnlyWhereThePlatformHasThem) {
  HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
  ASSERT_NE(nullptr, kernel);
  EXPECT_EQ(kernel, GetModuleHandleW(u"user32"));  // one stand-in plays them all
  EXPECT_EQ(nullptr, GetModuleHandleA("msimg32.dll"));
  EXPECT_EQ((DWORD)ERROR_MOD_NOT_FOUND, GetLastError());
  struct {
    const char* name;
    bool present;
  } cases[] = {
      {"SetThreadExecutionState", true},
      {"CreateFileW", true},
      {"ConvertThreadToFiber", false},
      {"GetAncestor", false},
      {"malloc", false},                  // the C library's, not the platform's
      {"ZqSimRegistryClear", false},      // test controls are not platform calls
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.present, GetProcAddress(kernel, c.name) != nullptr);
  }
  EXPECT_EQ((FARPROC)(void*)&CreateFileW, GetProcAddress(kernel, "CreateFileW"));
}

TEST(CompatEntryPoints, MissingOnesGiveNothingPresentOnesWork) {
  EXPECT_EQ(nullptr, ConvertThreadToFiberCompat(nullptr));
  SwitchToFiberCompat(nullptr);  // missing: nothing happens
  EXPECT_EQ(nullptr, GetAncestorCompat((HWND)(uintptr_t)0x10, 2));
  // The execution state is the thread's own and persists with ES_CONTINUOUS.
  EXPECT_EQ(ES_CONTINUOUS, SetThreadExecutionStateCompat(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
  EXPECT_EQ(ES_CONTINUOUS | ES_SYSTEM_REQUIRED, SetThreadExecutionStateCompat(ES_DISPLAY_REQUIRED));
  EXPECT_EQ(ES_CONTINUOUS | ES_SYSTEM_REQUIRED, SetThreadExecutionStateCompat(ES_CONTINUOUS));
  EXPECT_EQ(ES_CONTINUOUS, SetThreadExecutionStateCompat(ES_CONTINUOUS));
  EXPECT_EQ(0u, SetThreadExecutionStateCompat(0x100));  // unknown flag
}

TEST(ProcessorUsage, CountsTheProcessorTimeThisProcessSpends) {
  ZSProcessorUsageMeter meter;
  EXPECT_EQ(-1, meter.Read());  // not started
  meter.Start();
  // Spend at least 200 ms of processor time on this thread, measured by the
  // system's own clock for it.
  timespec start, now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
  volatile uint64_t sink = 0;
  do {
    for (int i = 0; i < 100000; ++i) sink = sink + (uint64_t)i * i;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  } while ((now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec) < 200000000LL);
  int busy = meter.Read();
  EXPECT_GE(busy, 1);
  EXPECT_LE(busy, 100 * (int)sysconf(_SC_NPROCESSORS_ONLN));
  FILETIME c, e, k, u;
  EXPECT_FALSE(GetProcessTimes((HANDLE)(uintptr_t)0x999, &c, &e, &k, &u));  // another process
  meter.Stop();
  EXPECT_EQ(-1, meter.Read());
}

TEST(HeapBlock, OwnsItsBytes) {
  HeapBlock b(1000);
  ASSERT_NE(nullptr, b.data());
  EXPECT_EQ(1000u, b.size());
  memset(b.data(), 0xAB, b.size());  // the whole block is writable (the sanitizer build checks)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // the sanitizers stop the process on such a request
  EXPECT_THROW(HeapBlock((size_t)-1 / 2), MyMemoryError);
#endif
}

}  // namespace
