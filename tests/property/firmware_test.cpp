// Firmware backup into image files and upgrade from them on the worker.

#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <fstream>
#include <mutex>

#include "FirmwareImage.h"
#include "property_fixture.h"

namespace {

// Collects the reports of one firmware operation. Callback may run on the worker thread, so it
// appends under the lock, with the Progress object passed as the raw context pointer; the object
// must therefore outlive the operation. In these tests a successful run ends with the report {6,
// 0} and a failed or cancelled one with {5, 0}.
struct Progress {
  std::mutex lock;
  std::vector<std::pair<int, int>> reports;
  static void Callback(int state, int percent, void* context) {
    auto* p = static_cast<Progress*>(context);
    std::lock_guard<std::mutex> lk(p->lock);
    p->reports.push_back({state, percent});
  }
  // Adds 1 for a report that matches both numbers exactly, since the assignment binds after the
  // comparison. It takes no lock, so call it once the operation has been finished.
  int Count(int state, int percent) {
    int n = 0;
    for (auto& r : reports) n += r.first == state && r.second == percent;
    return n;
  }
};

// Widens char by char, which is right for ASCII paths such as those used here. The c_str() of the
// returned temporary is valid only until the end of the calling expression, while a started backup
// goes on beyond it.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A file that can't be opened gives an empty vector rather than an error, so a missing image shows
// up as a wrong size.
std::vector<BYTE> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
// Opening truncates the file, so a name used again keeps no tail of a longer earlier image. The
// destructor flushes and closes it before the upgrade reads it.
void WriteAll(const std::string& path, const std::vector<BYTE>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// Builds an image with a correct length and byte sum: the 36-byte header, then the payload. Tests
// for refusals damage a single property of the result or pass one mismatching argument.
std::vector<BYTE> Image(const char* name, BYTE hw, BYTE instance, const std::vector<BYTE>& payload) {
  FirmwareImageHeader h{};
  memcpy(h.magic, "ZFB1", 4);
  // At most 15 characters go into the zeroed 16-byte field, so a terminator remains.
  memcpy(h.name, name, strnlen(name, sizeof(h.name) - 1));
  h.hardwareVersion = hw;
  h.instanceId = instance;
  h.firmwareVersion = 9;
  h.payloadLength = (DWORD)payload.size();
  h.byteSum = ComputeByteSum(payload.data(), (DWORD)payload.size());
  std::vector<BYTE> v(sizeof(h) + payload.size());
  memcpy(v.data(), &h, sizeof(h));
  // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
  if (!payload.empty()) memcpy(v.data() + sizeof(h), payload.data(), payload.size());
  return v;
}

// Gives a test its own temporary directory, a simulated HD device with erased flash and an open
// handle. An operation has two steps: a start call that returns while the work runs, then
// ZQP_FinishFirmwareOperations, which waits and returns the outcome.
class Firmware : public PropertyTest {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zqfwXXXXXX";
    // mkdtemp replaces the X characters in place, so the template must be a writable array.
    dir_ = mkdtemp(tmpl);
    dev_ = &AddDevice(kPciVideoPath);
    MakeHd(*dev_->driver);  // chip code 0x10: 131072 bytes, name "HDCap", hardware 3, instance 7
    // 0xFF is the erased state of NOR flash, and the size must agree with the chip code set just
    // above.
    dev_->driver->flash.bytes.assign(131072, 0xFF);
    h_ = Open(*dev_);
  }
  void TearDown() override {
    PropertyTest::TearDown();
    std::string cmd = "rm -rf " + dir_;
    (void)system(cmd.c_str());
  }
  std::string Path(const char* name) { return dir_ + "/" + name; }
  // Puts the length marker: 0x56 at byte 0 and the length in bits, each
  // byte bit-reversed, at bytes 5 to 8.
  void MarkLength(DWORD bits) {
    auto& f = dev_->driver->flash.bytes;
    f[0] = 0x56;
    for (int i = 0; i < 4; ++i) {
      BYTE b = (BYTE)(bits >> (8 * i)), r = 0;
      // Example: 8000 bits is 0x1F40, stored low byte first as 40 1F 00 00. Reversing the bits of
      // each byte turns 0x40 into 0x02 and 0x1F into 0xF8, so bytes 5 to 8 become 02 F8 00 00.
      for (int k = 0; k < 8; ++k)
        if (b & (1 << k)) r |= (BYTE)(0x80 >> k);
      f[5 + i] = r;
    }
  }
  // A refused start returns at once because there is nothing to finish. Otherwise the result comes
  // from the finished work, so callers can't tell from the HRESULT which step refused the image.
  HRESULT RunUpgrade(const std::string& path, Progress* p) {
    HRESULT hr = ZQP_UpgradeFirmware(h_, U16(path).c_str(), Progress::Callback, p);
    if (FAILED(hr)) return hr;
    return ZQP_FinishFirmwareOperations(h_, 0);
  }
  std::string dir_;
  SimDevice* dev_ = nullptr;
  void* h_ = nullptr;
};

TEST_F(Firmware, BackupWritesTheImageFile) {
  MarkLength(8000);  // 1000 bytes
  auto& f = dev_->driver->flash.bytes;
  // Starts at 9 to keep the length marker intact. Byte 999 becomes 0x51, so the last block isn't
  // erased and the whole 1000 bytes are kept.
  for (int i = 9; i < 1000; ++i) f[i] = (BYTE)(i * 7);
  Progress p;
  std::string path = Path("backup.zfb");
  ASSERT_EQ(S_OK, ZQP_BackupFirmware(h_, U16(path).c_str(), Progress::Callback, &p));
  // Nothing holds the worker here, so the refusal has to last until the finish call, even if the
  // copying is already done.
  EXPECT_EQ(E_FAIL, ZQP_BackupFirmware(h_, U16(path).c_str(), Progress::Callback, &p));  // one at a time
  ASSERT_EQ(S_OK, ZQP_FinishFirmwareOperations(h_, 0));
  auto file = ReadAll(path);
  ASSERT_EQ(36u + 1000u, file.size());
  FirmwareImageHeader h;
  memcpy(&h, file.data(), sizeof(h));
  EXPECT_EQ(0, memcmp(h.magic, "ZFB1", 4));
  EXPECT_STREQ("HDCap", h.name);
  EXPECT_EQ(3, h.hardwareVersion);
  EXPECT_EQ(7, h.instanceId);
  EXPECT_EQ(0x01020304u, h.firmwareVersion);
  EXPECT_EQ(1000u, h.payloadLength);
  EXPECT_EQ(0, memcmp(file.data() + 36, f.data(), 1000));
  EXPECT_EQ(ComputeByteSum(f.data(), 1000), h.byteSum);
  EXPECT_EQ(1, p.Count(1, 0));
  EXPECT_EQ(p.reports.back(), std::make_pair(6, 0));
  EXPECT_LE(dev_->driver->flash.largestTransfer, 1024u);
  EXPECT_FALSE(dev_->driver->flash.written);
  // The reader takes back what was written.
  char name[16];
  BYTE hw, inst;
  DWORD fw, length = 1000;
  std::vector<BYTE> payload(1000);
  // length goes in as the capacity of the payload buffer and comes back as the payload size.
  EXPECT_TRUE(ReadFirmwareImageFile(U16(path).c_str(), name, &hw, &inst, &fw, payload.data(), &length));
  EXPECT_EQ(1000u, length);
}

TEST_F(Firmware, BackupTrimsOnlyTheErasedTailBlocks) {
  MarkLength(8000);
  auto& f = dev_->driver->flash.bytes;
  for (int i = 9; i < 700; ++i) f[i] = 1;  // bytes 700..999 stay 0xFF
  ASSERT_EQ(S_OK, ZQP_BackupFirmware(h_, U16(Path("t.zfb")).c_str(), nullptr, nullptr));
  ASSERT_EQ(S_OK, ZQP_FinishFirmwareOperations(h_, 0));
  // The trim works in blocks of 256 bytes. The last written byte, 699, lies in block 512..767,
  // which is kept whole; block 768..999 is all 0xFF and is dropped, leaving 768 bytes.
  EXPECT_EQ(36u + 768u, ReadAll(Path("t.zfb")).size());
}

TEST_F(Firmware, UpgradeWritesAndVerifiesTheFlash) {
  std::vector<BYTE> payload(3000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = (BYTE)(i ^ 0x5A);
  std::string path = Path("up.zfb");
  WriteAll(path, Image("HDCap", 3, 7, payload));
  auto& f = dev_->driver->flash.bytes;
  std::fill(f.begin(), f.end(), (BYTE)0x00);  // an erase must come first (NOR writes)
  Progress p;
  ASSERT_EQ(S_OK, RunUpgrade(path, &p));
  EXPECT_EQ(0, memcmp(f.data(), payload.data(), payload.size()));
  // The flash held 0x00 before, so 0xFF just behind the payload shows that the erase ran and that
  // no other data was programmed there.
  EXPECT_EQ(0xFF, f[3000]);
  EXPECT_EQ(1, p.Count(2, 0));
  EXPECT_EQ(2, p.Count(3, 0));
  EXPECT_EQ(2, p.Count(4, 0));
  EXPECT_EQ(1, p.Count(3, 100));
  EXPECT_EQ(1, p.Count(4, 100));
  EXPECT_EQ(p.reports.back(), std::make_pair(6, 0));
  EXPECT_EQ(E_FAIL, ZQP_FinishFirmwareOperations(h_, 0));  // nothing started since
}

// make builds the image when its case runs; name labels a failure.
struct BadImage {
  const char* name;
  std::function<std::vector<BYTE>()> make;
};

TEST_F(Firmware, RefusedImagesLeaveTheFlashUntouched) {
  std::vector<BYTE> payload(1000, 0x11);
  std::vector<BadImage> cases = {
      {"truncated", [&] {
         auto v = Image("HDCap", 3, 7, payload);
         v.pop_back();
         return v;
       }},
      {"length says one more", [&] {
         auto v = Image("HDCap", 3, 7, payload);
         DWORD n = 1001;
         // Offset 28 holds payloadLength, so the header now claims one byte more than the file
         // contains.
         memcpy(&v[28], &n, 4);
         return v;
       }},
      {"larger than the flash", [&] { return Image("HDCap", 3, 7, std::vector<BYTE>(131073, 1)); }},
      {"other hardware version", [&] { return Image("HDCap", 2, 7, payload); }},
      {"other name", [&] { return Image("HDCap2", 3, 7, payload); }},
      {"other instance", [&] { return Image("HDCap", 3, 8, payload); }},
      {"byte sum off by one", [&] {
         auto v = Image("HDCap", 3, 7, payload);
         // Offset 32 is the low byte of byteSum; the payload itself stays intact.
         v[32]++;
         return v;
       }},
      {"wrong magic", [&] {
         auto v = Image("HDCap", 3, 7, payload);
         v[3] = '2';
         return v;
       }},
      {"name without terminator", [&] {
         auto v = Image("HDCap", 3, 7, payload);
         // Fills the whole name field, leaving no terminator inside it.
         memset(&v[4], 'A', 16);
         return v;
       }},
      {"empty payload", [&] { return Image("HDCap", 3, 7, {}); }},
      {"header only, cut", [&] { return std::vector<BYTE>{'Z', 'F', 'B', '1', 0}; }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Path("bad.zfb");
    WriteAll(path, c.make());
    Progress p;
    EXPECT_EQ(E_FAIL, RunUpgrade(path, &p));
    EXPECT_FALSE(dev_->driver->flash.written);
    // Refusal has to come before the first erase, because an erase would already have destroyed
    // the firmware in the chip.
    EXPECT_EQ(0, dev_->driver->flash.erases);
    ASSERT_FALSE(p.reports.empty());
    EXPECT_EQ(p.reports.back(), std::make_pair(5, 0));
  }
  Progress p;
  EXPECT_EQ(E_FAIL, RunUpgrade(Path("missing.zfb"), &p));
  EXPECT_FALSE(dev_->driver->flash.written);
}

TEST_F(Firmware, FlashFaultsReportFailure) {
  std::vector<BYTE> payload(2000, 0x22);
  std::string path = Path("up.zfb");
  WriteAll(path, Image("HDCap", 3, 7, payload));
  auto& flash = dev_->driver->flash;
  struct Fault {
    const char* name;
    std::function<void()> set;
  } faults[] = {
      {"erase", [&] { flash.failErase = true; }},
      {"write", [&] { flash.writesBeforeFault = 1; }},
      {"verify read", [&] { flash.readsBeforeFault = 0; }},
      {"verify mismatch", [&] { flash.verifyMismatch = true; }},
  };
  for (auto& f : faults) {
    SCOPED_TRACE(f.name);
    // Resetting the whole flash clears the fault of the previous case. The lambdas hold a
    // reference to this same object, so they still act on it, and bytes must be refilled before
    // the fault is set.
    flash = zqsim::CaptureDriver::Flash();
    flash.bytes.assign(131072, 0xFF);
    f.set();
    Progress p;
    EXPECT_EQ(E_FAIL, RunUpgrade(path, &p));
    EXPECT_EQ(p.reports.back(), std::make_pair(5, 0));
    EXPECT_EQ(0, p.Count(6, 0));
  }
  // A failing read during a backup, and no image file is left behind.
  flash = zqsim::CaptureDriver::Flash();
  flash.bytes.assign(131072, 0xFF);
  MarkLength(8000);
  flash.readsBeforeFault = 4;  // the length probe and two blocks
  Progress p;
  // The start succeeds because the read fails later, in the worker; the finish call returns that
  // failure.
  ASSERT_EQ(S_OK, ZQP_BackupFirmware(h_, U16(Path("b.zfb")).c_str(), Progress::Callback, &p));
  EXPECT_EQ(E_FAIL, ZQP_FinishFirmwareOperations(h_, 0));
  EXPECT_EQ(p.reports.back(), std::make_pair(5, 0));
  EXPECT_EQ(-1, access(Path("b.zfb").c_str(), F_OK));
}

TEST_F(Firmware, CloseDuringAnOperationWaitsForIt) {
  MarkLength(8000);
  std::fill(dev_->driver->flash.bytes.begin() + 9, dev_->driver->flash.bytes.begin() + 1000, (BYTE)3);
  dev_->driver->flash.holdReads = true;
  Progress p;
  std::string path = Path("held.zfb");
  ASSERT_EQ(S_OK, ZQP_BackupFirmware(h_, U16(path).c_str(), Progress::Callback, &p));
  // Close must not begin before the worker is inside a read, or the test would not show it
  // waiting.
  ASSERT_TRUE(dev_->driver->WaitForHeldRead(5000));
  std::atomic<bool> closed{false};
  // The close blocks until the reads are released, and this thread releases them, so closing here
  // directly would deadlock.
  std::thread closer([&] {
    ZQP_ClosePropertyHandle(h_);
    closed = true;
  });
  handles_.clear();
  // The close waits for the worker, which is held in a read.
  usleep(20000);
  EXPECT_FALSE(closed.load());
  dev_->driver->ReleaseFlashReads();
  closer.join();
  EXPECT_TRUE(closed.load());
  EXPECT_EQ(36u + 1000u, ReadAll(path).size());  // the backup ran to its end
  EXPECT_EQ(0, dev_->driver->LiveFaces());
}

TEST_F(Firmware, CancelStopsTheBackupReads) {
  MarkLength(8000);
  dev_->driver->flash.holdReads = true;
  Progress p;
  ASSERT_EQ(S_OK, ZQP_BackupFirmware(h_, U16(Path("c.zfb")).c_str(), Progress::Callback, &p));
  ASSERT_TRUE(dev_->driver->WaitForHeldRead(5000));
  // The finish call blocks the test thread, so another thread has to let the held read go.
  std::thread releaser([&] {
    // Let the finish call store its cancel flag before the read returns.
    usleep(20000);
    dev_->driver->ReleaseFlashReads();
  });
  // The argument 1 asks for cancellation, where 0 lets the work run to its end. A cancelled backup
  // counts as failed.
  EXPECT_EQ(E_FAIL, ZQP_FinishFirmwareOperations(h_, 1));
  releaser.join();
  EXPECT_EQ(p.reports.back(), std::make_pair(5, 0));
  EXPECT_EQ(S_OK, ZQP_BackupFirmware(h_, U16(Path("c.zfb")).c_str(), nullptr, nullptr));  // idle again
  EXPECT_EQ(S_OK, ZQP_FinishFirmwareOperations(h_, 0));
}

TEST_F(Firmware, StartRefusals) {
  EXPECT_EQ(E_FAIL, ZQP_FinishFirmwareOperations(h_, 0));
  std::u16string longPath(300, u'a');
  EXPECT_EQ(E_INVALIDARG, ZQP_BackupFirmware(h_, longPath.c_str(), nullptr, nullptr));
  EXPECT_EQ(E_INVALIDARG, ZQP_UpgradeFirmware(h_, nullptr, nullptr, nullptr));
  // A chip code outside the table.
  MakeDeviceInfo(*dev_->driver, 0x33, "HDCap", 3);
  EXPECT_EQ(E_FAIL, ZQP_BackupFirmware(h_, U16(Path("x.zfb")).c_str(), nullptr, nullptr));
  EXPECT_EQ(E_FAIL, ZQP_FinishFirmwareOperations(h_, 0));
}

}  // namespace
