// The stand-in's files and volumes as the helpers use them, the synchronous
// file and the volume checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "zs/system/Error.h"
#include "zs/system/file.h"
#include "zs/system/filesys.h"
#include "zs/system/text.h"
#include "zs/system/w32assist.h"
#include "zqplatform/fileapi.h"
#include "zqsim/files.h"

namespace {

// Runs the simulator's file calls and the library's helpers on files in a temporary directory:
// sector rules, overlapped requests, injected faults, simulated volumes, 64-bit positions and
// ZSSyncFile. The raw calls are checked for their result and often for GetLastError, while
// ZSSyncFile turns failures into exceptions whose text is compared. Faults, volumes and the hold
// on overlapped writes are set through global functions, so a test sets them before the step they
// affect and TearDown clears them for the next one.
class FilesTest : public zqtest::WithTempDir<> {
 protected:
  FilesTest() : WithTempDir("files") {}
  void TearDown() override {
    ZqSimFilesClearFaults();
    ZqSimFilesClearVolumes();
    ZqSimFilesHoldOverlapped(0);
    WithTempDir::TearDown();
  }
  // Paths are built with backslashes, as the system builds them.
  ZSStringW Path(const char* name) { return ZSTextUTF8ToWide((dir_ + "\\" + name).c_str(), -1); }
};

TEST_F(FilesTest, UnbufferedAccessKeepsTheSectorRules) {
  HANDLE h = CreateFileW(Path("u.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  char* block = (char*)ZSSyncFile::AllocUnbufferedBlock(8192);
  memset(block, 'b', 8192);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, block, 4096, &n, nullptr));
  EXPECT_EQ(4096u, n);
  struct Bad {
    const char* p;
    DWORD bytes;
  } bad[] = {{block, 100}, {block + 512, 4096}};
  // The first case has an aligned address and a bad length, the second a good length and a bad
  // address. 512 + 4096 is still inside the 8192-byte block, so the refusal comes from alignment
  // alone.
  for (auto& b : bad) {
    EXPECT_FALSE(WriteFile(h, b.p, b.bytes, &n, nullptr));
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
  }
  // An unaligned file offset is refused as well.
  SetFilePointer(h, 100, nullptr, FILE_BEGIN);
  EXPECT_FALSE(WriteFile(h, block, 4096, &n, nullptr));
  EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
  ZSSyncFile::FreeUnbufferedBlock(block);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));
}

TEST_F(FilesTest, OverlappedWritesCompleteInTheBackgroundAndCanBeCancelled) {
  HANDLE h = CreateFileW(Path("o.bin").c_str(), GENERIC_WRITE | GENERIC_READ, 0, nullptr, CREATE_ALWAYS,
                         FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  char* block = (char*)ZSSyncFile::AllocUnbufferedBlock(3 * 4096);
  for (int i = 0; i < 3; ++i) memset(block + 4096 * i, 'A' + i, 4096);
  OVERLAPPED ov[3] = {};
  for (int i = 0; i < 3; ++i) {
    // Manual-reset events stay signalled after the waiting GetOverlappedResult, so the zero-time
    // wait further down still succeeds.
    ov[i].hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ov[i].u.s.Offset = 4096 * i;
  }
  // Held requests cannot finish early, which makes the in-flight count, the incomplete result and
  // the cancelling below predictable.
  ZqSimFilesHoldOverlapped(1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(WriteFile(h, block + 4096 * i, 4096, nullptr, &ov[i]));
    EXPECT_EQ((DWORD)ERROR_IO_PENDING, GetLastError());
  }
  EXPECT_EQ(3, ZqSimFilesOverlappedInFlight());
  DWORD n;
  EXPECT_FALSE(GetOverlappedResult(h, &ov[0], &n, FALSE));
  EXPECT_EQ((DWORD)ERROR_IO_INCOMPLETE, GetLastError());
  EXPECT_TRUE(CancelIo(h));  // nothing started yet: all three are cancelled
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(GetOverlappedResult(h, &ov[i], &n, TRUE));
    EXPECT_EQ((DWORD)ERROR_OPERATION_ABORTED, GetLastError());
  }
  // The same OVERLAPPED structures are used again, which is allowed because the waits above have
  // seen each earlier request end.
  for (int i = 0; i < 3; ++i) WriteFile(h, block + 4096 * i, 4096, nullptr, &ov[i]);
  ZqSimFilesHoldOverlapped(0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(GetOverlappedResult(h, &ov[i], &n, TRUE));
    EXPECT_EQ(4096u, n);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ov[i].hEvent, 0));
  }
  // Zeroed first, so a 'C' can come from the file alone. Offset 8192 is the third block, filled
  // with 'A' + 2.
  memset(block, 0, 4096);
  ov[0].u.s.Offset = 4096 * 2;
  ReadFile(h, block, 4096, nullptr, &ov[0]);
  ASSERT_TRUE(GetOverlappedResult(h, &ov[0], &n, TRUE));
  EXPECT_EQ('C', block[0]);
  for (auto& o : ov) CloseHandle(o.hEvent);
  CloseHandle(h);
  ZSSyncFile::FreeUnbufferedBlock(block);
}

TEST_F(FilesTest, FaultsAndVolumes) {
  // A write that crosses the budget fails whole; later ones fail too.
  ZqSimFilesFailWritesAfter(dir_.c_str(), 10, ERROR_WRITE_FAULT);
  HANDLE h = CreateFileW(Path("f.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n;
  EXPECT_TRUE(WriteFile(h, "0123456789", 8, &n, nullptr));
  // 8 of the 10 bytes are used, so this write crosses the limit and stores nothing. The next asks
  // for 1 byte, which would fit in the remaining 2, and fails as well. After the faults are
  // cleared one byte is added, hence the size 8 + 1 = 9.
  EXPECT_FALSE(WriteFile(h, "0123456789", 8, &n, nullptr));
  EXPECT_EQ((DWORD)ERROR_WRITE_FAULT, GetLastError());
  EXPECT_FALSE(WriteFile(h, "0", 1, &n, nullptr));
  ZqSimFilesClearFaults();
  EXPECT_TRUE(WriteFile(h, "0", 1, &n, nullptr));
  EXPECT_EQ(9u, GetFileSize(h, nullptr));
  CloseHandle(h);

  // A small volume: files below it cannot grow past its space.
  ZqSimFilesAddVolume(dir_.c_str(), "FAT32", 8192);
  h = CreateFileW(Path("v.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  std::vector<char> data(6000, 'v');
  EXPECT_TRUE(WriteFile(h, data.data(), 6000, &n, nullptr));
  // 6000 + 6000 is over 8192. Growing by SetEndOfFile obeys the same limit: 8192 is accepted and
  // 8193 refused.
  EXPECT_FALSE(WriteFile(h, data.data(), 6000, &n, nullptr));
  EXPECT_EQ((DWORD)ERROR_DISK_FULL, GetLastError());
  EXPECT_TRUE(SeekFile(h, 8192, FILE_BEGIN));
  EXPECT_TRUE(SetEndOfFile(h));
  EXPECT_TRUE(SeekFile(h, 8193, FILE_BEGIN));
  EXPECT_FALSE(SetEndOfFile(h));
  CloseHandle(h);
  ULARGE_INTEGER free;
  ASSERT_TRUE(GetDiskFreeSpaceExW(Path("").c_str(), &free, nullptr, nullptr));
  // The file already reaches 8192 bytes, yet the same figure is reported: the simulated free space
  // is not reduced by what is stored.
  EXPECT_EQ(8192u, free.QuadPart);
}

TEST_F(FilesTest, FATVolumesAreRecognisedByName) {
  ZSStringW file = Path("rec\\clip.avi");
  EXPECT_FALSE(IsPathOnFATVolume(file.c_str()));  // the real ext4 volume
  // Case does not matter, and "exFAT" is refused although it contains the letters.
  struct Case {
    const char* fs;
    bool fat;
  } cases[] = {{"FAT32", true}, {"fat", true}, {"FAT12", true}, {"exFAT", false}, {"NTFS", false}};
  for (auto& c : cases) {
    ZqSimFilesClearVolumes();
    ZqSimFilesAddVolume(dir_.c_str(), c.fs, -1);
    EXPECT_EQ(c.fat, IsPathOnFATVolume(file.c_str())) << c.fs;
    // The file does not exist; its volume is found from the path alone, and the root comes back
    // with a forward slash at the end.
    ZSStringW root = ZSGetVolumePath(file.c_str());
    EXPECT_EQ(dir_ + "/", std::string(ZSTextWideToUTF8(root).c_str()));
  }
  // A volume mounted inside the FAT one answers for its own paths.
  ZqSimFilesClearVolumes();
  ZqSimFilesAddVolume(dir_.c_str(), "FAT32", -1);
  ZqSimFilesAddVolume((dir_ + "/rec").c_str(), "NTFS", -1);
  EXPECT_FALSE(IsPathOnFATVolume(file.c_str()));
  EXPECT_TRUE(IsPathOnFATVolume(Path("other.avi").c_str()));
}

TEST_F(FilesTest, SixtyFourBitPositionsAndSizes) {
  HANDLE h = CreateFileW(Path("big.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_TRUE(SeekFile(h, 0x100000000ull, FILE_BEGIN));
  LONG high = 0;
  // Moves nothing: the position 2^32 is read back as low half 0 and high half 1.
  EXPECT_EQ(0u, SetFilePointer(h, 0, &high, FILE_CURRENT));
  EXPECT_EQ(1, high);
  // Here the low half equals the value the system calls return for failure, so a helper must also
  // consult the last error to tell this position and size from one.
  ASSERT_TRUE(SeekFile(h, 0xFFFFFFFFull, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));  // sparse
  uint64_t size = 0;
  EXPECT_TRUE(GetFileSize64(h, size));
  EXPECT_EQ(0xFFFFFFFFull, size);
  CloseHandle(h);
}

TEST_F(FilesTest, SyncFileReadsWritesSkipsAndReportsErrors) {
  try {
    ZSSyncFile f(Path("missing\\x.bin").c_str(), ZSSyncFile::kRead | ZSSyncFile::kOpenExisting);
    FAIL();
  } catch (const MyError& e) {
    EXPECT_STREQ("Cannot open file \"x.bin\":\nThe system cannot find the path specified.", e.gets());
  }
  std::vector<char> data(3000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (char)i;
  {
    // Unbuffered: unaligned writes are refused as the system refuses them.
    ZSSyncFile f(Path("s.bin").c_str(), ZSSyncFile::kWrite | ZSSyncFile::kCreateAlways | ZSSyncFile::kNoBuffering);
    EXPECT_THROW(f.Write(data.data(), 3000), MyWin32Error);
  }
  {
    // A volume that refuses unbuffered access: opened write-through instead.
    ZqSimFilesRefuseUnbuffered(dir_.c_str());
    ZSSyncFile f(Path("s.bin").c_str(), ZSSyncFile::kWrite | ZSSyncFile::kCreateAlways | ZSSyncFile::kNoBuffering);
    EXPECT_EQ(3000, f.Write(data.data(), 3000));
    EXPECT_EQ(3000, f.Tell());
    ZqSimFilesRefuseUnbuffered(nullptr);
  }
  ZSSyncFile f(Path("s.bin").c_str(), ZSSyncFile::kRead | ZSSyncFile::kOpenExisting);
  EXPECT_EQ(3000, f.Size());
  EXPECT_TRUE(f.TrySkip(5000));  // a seek: past the end is allowed
  EXPECT_TRUE(f.TrySeek(10));
  EXPECT_TRUE(f.TrySkip(1024));  // read
  EXPECT_EQ(1034, f.Tell());
  EXPECT_TRUE(f.TrySkip(-10));
  EXPECT_EQ(1024, f.Tell());
  char c;
  f.Read(&c, 1);
  // Each byte holds the low 8 bits of its index; 1024 is 4 * 256, so the byte is 0.
  EXPECT_EQ((char)1024, c);
  f.Seek(2960);
  char buf[100];
  try {
    // 40 bytes are left from 2960. They are consumed before the exception, so the position ends at
    // 3000 and not where the read began.
    f.Read(buf, 100);
    FAIL();
  } catch (const MyError& e) {
    EXPECT_STREQ("Cannot read from file \"s.bin\": Premature end of file.", e.gets());
  }
  EXPECT_EQ(3000, f.Tell());
  HANDLE h = CreateFileW(Path("s.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  SetFilePointer(h, 77, nullptr, FILE_BEGIN);
  ZSSyncFile adopted(h);
  EXPECT_EQ(77, adopted.Tell());
}

TEST(SystemText, FormatMessageGivesTheSystemTextWithItsLineBreak) {
  WCHAR buf[128];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_DISK_FULL, 0,
                           buf, 128, nullptr);
  // The count includes the closing line break, which MyWin32Error leaves out of its messages.
  EXPECT_EQ(std::u16string(u"There is not enough space on the disk.\r\n"), std::u16string(buf, n));
  EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xBEEF, 0, buf, 128, nullptr));
  EXPECT_TRUE(IsWindowsNT());
}

}  // namespace
