// Creating the MP4 muxer module: a create that fails leaves no file behind,
// neither an empty MP4 nor a side file, and touches no file that was there.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "../../core/mp4recovery/MP4Interface.h"
#include "MuxerModule.h"

namespace {

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class MuxerCreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zq_mp4create_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(0, system(cmd.c_str()));
  }
  std::string dir_, mounted_;
};

TEST_F(MuxerCreateTest, RefusedTimeScaleLeavesNoFile) {
  const std::string path = dir_ + "/zero.mp4";
  IMP4MuxerModule* m = reinterpret_cast<IMP4MuxerModule*>(0x1);
  EXPECT_EQ(0, IMP4MuxerModule::Create(Wide(path).c_str(), 0, m));
  EXPECT_EQ(reinterpret_cast<IMP4MuxerModule*>(0x1), m);
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(Exists(path + ".info"));

  // A file that was there keeps its bytes.
  const std::string old = dir_ + "/old.mp4";
  FILE* f = fopen(old.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fputs("earlier recording", f);
  fclose(f);
  EXPECT_EQ(0, IMP4MuxerModule::Create(Wide(old).c_str(), 0, m));
  struct stat st;
  ASSERT_EQ(0, stat(old.c_str(), &st));
  EXPECT_EQ(17, st.st_size);
  EXPECT_FALSE(Exists(old + ".info"));

  // The same path with a time scale it takes is created as usual.
  ASSERT_EQ(1, IMP4MuxerModule::Create(Wide(path).c_str(), 1000, m));
  EXPECT_TRUE(Exists(path));
  EXPECT_TRUE(Exists(path + ".info"));
  m->Destroy();
}

// A disk with no room: the first boxes do not reach it, the create fails
// and neither the MP4 nor its side file is left.
TEST_F(MuxerCreateTest, FullDiskLeavesNoFile) {
  std::string mnt = dir_ + "/mnt";
  ASSERT_EQ(0, mkdir(mnt.c_str(), 0777));
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) {
    int e = errno;
    printf("skipped: cannot mount a small tmpfs here (%s)\n", strerror(e));
    GTEST_SKIP() << "cannot mount a tmpfs: " << strerror(e);
  }
  mounted_ = mnt;
  {
    FILE* f = fopen((mnt + "/filler").c_str(), "wb");
    ASSERT_NE(nullptr, f);
    char page[4096] = {};
    while (fwrite(page, sizeof page, 1, f) == 1) {
    }
    fclose(f);
  }
  const std::string path = mnt + "/full.mp4";
  IMP4MuxerModule* m = nullptr;
  EXPECT_EQ(0, IMP4MuxerModule::Create(Wide(path).c_str(), 1000, m));
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(Exists(path + ".info"));

  // The library's own create function answers the same way.
  EXPECT_EQ(MP4_INVALID_FILE_HANDLE, MP4Create(Wide(path).c_str(), nullptr, 0));
  EXPECT_FALSE(Exists(path));
}

// A device given as the path fails the create and is left alone.
TEST_F(MuxerCreateTest, FullDeviceIsNeverRemoved) {
  struct stat st;
  if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full here";
  IMP4MuxerModule* m = nullptr;
  EXPECT_EQ(0, IMP4MuxerModule::Create(u"/dev/full", 1000, m));
  ASSERT_EQ(0, stat("/dev/full", &st));
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_FALSE(Exists("/dev/full.info"));
}

}  // namespace
