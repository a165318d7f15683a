// Both asynchronous file writers and the synchronous one write the same
// bytes; errors of the writer thread reach the caller; nothing accepted is
// lost when the thread fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "zs/system/AsyncFileWriter.h"
#include "zs/system/Error.h"
#include "zs/system/text.h"
#include "zqsim/files.h"

namespace {

// Releases held overlapped writes however a test ends.
struct HoldOverlapped {
  HoldOverlapped() { ZqSimFilesHoldOverlapped(1); }
  ~HoldOverlapped() { ZqSimFilesHoldOverlapped(0); }
};

std::vector<char> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class AsyncWriterTest : public zqtest::WithTempDir<::testing::TestWithParam<int>> {
 protected:
  AsyncWriterTest() : WithTempDir("async") {}
  // Faults and held writes are global to the simulated file layer, so they are cleared here for
  // the next test, before the base class removes the folder.
  void TearDown() override {
    ZqSimFilesClearFaults();
    ZqSimFilesHoldOverlapped(0);
    WithTempDir::TearDown();
  }
  // Joins with a backslash, as Windows callers do, and converts to wide text. File() names the
  // same file with a forward slash for the checks.
  ZSStringW WFile(const char* name) { return ZSTextUTF8ToWide((dir_ + "\\" + name).c_str(), -1); }
};

// A stream of pieces of many sizes (zero-length and NULL pieces included),
// written and mirrored in memory.
void WriteStream(IAsyncFileWriter& w, std::vector<char>& mirror, size_t total, unsigned seed) {
  // A fixed seed gives the same pieces on every run, so a failure can be repeated.
  std::mt19937 rng(seed);
  std::vector<char> piece;
  // The last piece may overshoot the total, so the callers take the true length from the mirror.
  while (mirror.size() < total) {
    // About one piece in five may reach 299,999 bytes and span several blocks of 16 or 64 KB. The
    // rest stay below 5000 and gather inside a block.
    size_t n = rng() % 5 == 0 ? rng() % 300000 : rng() % 5000;
    piece.resize(n);
    for (auto& c : piece) c = (char)rng();
    if (rng() % 17 == 0) {
      // Null data stands for n zero bytes, which the mirror gets as well.
      w.Write(nullptr, (uint32_t)n);
      mirror.insert(mirror.end(), n, 0);
    } else {
      w.Write(piece.data(), (uint32_t)n);
      mirror.insert(mirror.end(), piece.begin(), piece.end());
    }
  }
}

TEST_P(AsyncWriterTest, WritesTheSameBytesAsTheStream) {
  struct Config {
    uint32_t blocks, blockSize;
    bool extendAhead;
  } configs[] = {{2, 65536, true}, {4, 16384, false}, {2, 524288, true}};
  for (const Config& c : configs) {
    std::unique_ptr<IAsyncFileWriter> w(CreateAsyncFileWriter(GetParam()));
    EXPECT_FALSE(w->IsOpen());
    w->SetExtendAhead(c.extendAhead);
    w->Open(WFile("s.bin").c_str(), c.blocks, c.blockSize);
    EXPECT_TRUE(w->IsOpen());
    std::vector<char> mirror;
    // 1,572,864 bytes are more than all the blocks of any configuration hold together, so blocks
    // have to be reused. The block size doubles as the seed, which gives each configuration its
    // own stream.
    WriteStream(*w, mirror, 3 << 19, c.blockSize);
    EXPECT_EQ(mirror.size(), w->GetPosition());
    w->FlushAll();
    // FlushAll adds 4095 bytes to the stream, so the sector with the last real byte is always
    // completed and can be written. The Truncate below cuts the padding off again.
    EXPECT_EQ(mirror.size() + 4095, w->GetPosition());
    const char patch[] = "PATCHED";
    // Changes bytes far behind the current position. The position must not move, because the
    // Truncate below still derives the real length from it.
    w->WriteAt(12345, patch, 7);
    memcpy(&mirror[12345], patch, 7);
    w->Truncate(w->GetPosition() - 4095);
    EXPECT_EQ(mirror.size(), w->GetSize());
    w->Close();
    w->Close();  // harmless
    std::vector<char> got = ReadAll(File("s.bin"));
    // Finds the first differing byte for the failure message, since printing both buffers would be
    // useless.
    size_t diff = 0;
    while (diff < got.size() && diff < mirror.size() && got[diff] == mirror[diff]) ++diff;
    EXPECT_TRUE(got == mirror) << c.blocks << "x" << c.blockSize << " first difference at " << diff << " of "
                               << mirror.size() << " (file " << got.size() << ")";
  }
}

TEST_P(AsyncWriterTest, FlushWritesWholeSectorsOnly) {
  std::unique_ptr<IAsyncFileWriter> w(CreateAsyncFileWriter(GetParam()));
  w->Open(WFile("f.bin").c_str(), 2, 65536);
  w->FlushAll();
  // Nothing was written, so the stream holds only the 4095 bytes of padding, one short of a
  // sector.
  EXPECT_EQ(GetParam() == 0 ? 4095u : 0u, w->GetSize());
  w->Close();
  std::unique_ptr<IAsyncFileWriter> v(CreateAsyncFileWriter(GetParam()));
  v->Open(WFile("g.bin").c_str(), 2, 65536);
  std::vector<char> data(10000, 'x');
  v->Write(data.data(), 10000);
  v->FlushAll();
  // 10000 plus 4095 is 14095. Three whole sectors of 4096 make 12288, which already covers all
  // 10000 real bytes.
  EXPECT_EQ(14095u, v->GetPosition());
  // The synchronous writer writes every byte it is given; the others cut the
  // stream down to whole sectors.
  EXPECT_EQ(GetParam() == 0 ? 14095u : 12288u, v->GetSize());
  v->Truncate(10000);
  v->Close();
  EXPECT_TRUE(ReadAll(File("g.bin")) == data);
}

TEST_P(AsyncWriterTest, OpenFailureNamesTheFile) {
  std::unique_ptr<IAsyncFileWriter> w(CreateAsyncFileWriter(GetParam()));
  try {
    w->Open(WFile("no\\such\\x.avi").c_str(), 2, 65536);
    FAIL();
  } catch (const MyError& e) {
    // The folders are missing as well as the file, so the system text speaks of the path and not
    // of the file.
    std::string expected = "Unable to open file \"" + dir_ + "\\no\\such\\x.avi\" for write: " +
                           "The system cannot find the path specified.";
    EXPECT_EQ(expected, e.gets());
  }
  EXPECT_FALSE(w->IsOpen());
}

TEST_P(AsyncWriterTest, ThreadErrorIsRaisedOnTheCallerAndNothingAcceptedIsLost) {
  std::unique_ptr<IAsyncFileWriter> w(CreateAsyncFileWriter(GetParam()));
  w->SetExtendAhead(true);
  w->Open(WFile("e.bin").c_str(), 2, 65536);
  // Room for three blocks, 196,608 bytes. The loop below offers up to 4,000,000, so it is sure to
  // run into the error.
  ZqSimFilesFailWritesAfter(dir_.c_str(), 3 * 65536, ERROR_DISK_FULL);
  std::vector<char> mirror, piece(20000);
  std::string message;
  unsigned seed = 1;
  // With a writer thread the error may only surface some calls after the block that failed, so the
  // loop goes on until a message arrives.
  for (int i = 0; i < 200 && message.empty(); ++i) {
    // Varied bytes make a lost, repeated or misplaced block show up in the final comparison. The
    // unsigned arithmetic wraps around by definition.
    for (auto& c : piece) c = (char)(seed = seed * 1103515245 + 12345);
    try {
      w->Write(piece.data(), (uint32_t)piece.size());
      mirror.insert(mirror.end(), piece.begin(), piece.end());
    } catch (const MyError& e) {
      // The position tells how much of the piece was taken before the throw: with 200000 bytes
      // mirrored and a position of 206608, the first 6608 bytes are added.
      message = e.gets();
      // What the failing call had already handed over counts as accepted.
      mirror.insert(mirror.end(), piece.begin(), piece.begin() + (w->GetPosition() - mirror.size()));
    }
  }
  // The synchronous text must match in full. In the other modes only its beginning is fixed, and
  // more text may follow.
  if (GetParam() == 0) {
    EXPECT_EQ("Write error occurred on file \"" + dir_ + "\\e.bin\": There is not enough space on the disk.\n",
              message);
  } else {
    EXPECT_EQ(0u, message.find("Write error occurred on file \"" + dir_ + "\\e.bin\": There is not enough space on "
                               "the disk."))
        << message;
  }
  // The disk recovers: the writer goes on synchronously and writes what the
  // thread had left first.
  ZqSimFilesClearFaults();
  for (auto& c : piece) c = 'z';
  w->Write(piece.data(), (uint32_t)piece.size());
  mirror.insert(mirror.end(), piece.begin(), piece.end());
  // The padding is added in this state too, so the file has to be cut back to the mirror's length
  // before it is compared.
  w->FlushAll();
  w->Truncate(mirror.size());
  w->Close();
  EXPECT_TRUE(ReadAll(File("e.bin")) == mirror);
}

TEST_P(AsyncWriterTest, FlushAllRaisesAThreadError) {
  if (GetParam() == 0) GTEST_SKIP() << "the synchronous writer has no writer thread";
  std::unique_ptr<IAsyncFileWriter> w(CreateAsyncFileWriter(GetParam()));
  w->Open(WFile("e2.bin").c_str(), 2, 65536);
  // With a limit of 0 the first write that reaches the disk fails. The 30000 bytes do not fill a
  // 65536-byte block, so the error has to come out of FlushAll.
  ZqSimFilesFailWritesAfter(dir_.c_str(), 0, ERROR_WRITE_FAULT);
  std::vector<char> data(30000, 'q');
  w->Write(data.data(), (uint32_t)data.size());  // stays inside the first block
  try {
    w->FlushAll();
    FAIL();
  } catch (const MyError& e) {
    EXPECT_NE(nullptr, strstr(e.gets(), "The system cannot write to the specified device."));
  }
  // The fault is still set, so the writer has to close without depending on another successful
  // write.
  w->TruncateAndClose(0);
  EXPECT_FALSE(w->IsOpen());
}

TEST_P(AsyncWriterTest, UnbufferedRefusedMeansSynchronousWrites) {
  ZqSimFilesRefuseUnbuffered("");
  std::unique_ptr<IAsyncFileWriter> w(CreateAsyncFileWriter(GetParam()));
  w->Open(WFile("r.bin").c_str(), 2, 65536);
  std::vector<char> data(100000, 'r');
  w->Write(data.data(), (uint32_t)data.size());
  // The threaded writer falls back to synchronous writes, on disk before any
  // flush; the overlapped one streams through a write-through handle.
  if (GetParam() != 2) {
    // 100000 is not a whole number of sectors or blocks, so finding the full size before FlushAll
    // shows that no tail is being held back in memory.
    EXPECT_EQ(100000u, w->GetSize());
  }
  w->FlushAll();
  w->Truncate(data.size());
  w->Close();
  EXPECT_TRUE(ReadAll(File("r.bin")) == data);
}

INSTANTIATE_TEST_SUITE_P(Modes, AsyncWriterTest, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                           // The mode numbers become readable test names. They must be unique and
                           // hold only letters, digits or underscores.
                           return i.param == 0 ? std::string("Synchronous")
                                               : i.param == 1 ? std::string("Threaded") : std::string("Overlapped");
                         });

TEST(OverlappedWriter, CallerWaitsWhileEveryBlockIsInFlight) {
  std::string dir = zqtest::MakeFreshDir("ovl");
  std::unique_ptr<IAsyncFileWriter> w(CreateAsyncFileWriter(2));
  w->Open(ZSTextUTF8ToWide((dir + "/o.bin").c_str(), -1).c_str(), 2, 65536);
  // Three blocks of data for a writer that has two, so Write cannot finish while both are held.
  std::vector<char> data(3 * 65536, 'o');
  // Atomic because this thread reads it while the writing thread may be setting it.
  std::atomic<bool> done{false};
  {
    HoldOverlapped hold;
    std::thread t([&] {
      w->Write(data.data(), (uint32_t)data.size());
      done = true;
    });
    struct Join {
      std::thread& t;
      // Runs on every way out of the scope, including a failed ASSERT. The hold has to be lifted
      // before the join, or the thread would wait forever, and the join has to come before t is
      // destroyed, because destroying a joinable thread ends the program.
      ~Join() {
        ZqSimFilesHoldOverlapped(0);
        t.join();
      }
    } join{t};
    ASSERT_EQ(1, ZqSimFilesWaitOverlappedInFlight(2, 10000));
    // Both blocks are issued and held: the third block has no room yet.
    EXPECT_FALSE(done.load());
  }
  // The thread has been joined by now, so Write must have returned once the held blocks were
  // released.
  EXPECT_TRUE(done.load());
  w->FlushAll();
  w->Truncate(data.size());
  w->Close();
  EXPECT_TRUE(ReadAll(dir + "/o.bin") == data);
  ASSERT_TRUE(zqtest::RemoveTree(dir));
}

}  // namespace

namespace {

TEST(OverlappedWriter, CloseCancelsWritesInFlightAndKeepsExistingBytes) {
  std::string dir = zqtest::MakeFreshDir("ovl");
  std::string path = dir + "/c.bin";
  {
    std::ofstream old(path, std::ios::binary);
    old << std::string(300000, 'O');  // an existing, longer file
  }
  std::unique_ptr<IAsyncFileWriter> w(CreateAsyncFileWriter(2));
  w->Open(ZSTextUTF8ToWide(path.c_str(), -1).c_str(), 2, 65536);
  // Exactly the two blocks the writer owns, so Write can issue both and return without waiting for
  // a free one.
  std::vector<char> data(2 * 65536, 'n');
  {
    HoldOverlapped hold;
    w->Write(data.data(), (uint32_t)data.size());
    // Waits until both writes are really in flight, so that Close has something to cancel.
    ASSERT_EQ(1, ZqSimFilesWaitOverlappedInFlight(2, 10000));
    w->Close();  // both writes are cancelled before they start
    EXPECT_EQ(0, ZqSimFilesOverlappedInFlight());
  }
  std::vector<char> now = ReadAll(path);
  // The unchanged length shows that neither Open nor Close cut the old file, and the unchanged
  // bytes show that no cancelled write reached it.
  EXPECT_TRUE(now == std::vector<char>(300000, 'O'));
  ASSERT_TRUE(zqtest::RemoveTree(dir));
}

}  // namespace
