// DirectSound device lists, the private property set, capture and playback
// buffers and the exported DirectSound modules over the simulated endpoints.

#include <cstring>

#include "audiodev_fixture.h"
#include "audiodevices/AudioDeviceInfo.h"
#include "audiodevices/DSoundModules.h"
#include "zqsim/debuglog.h"

using namespace audiodevtest;

namespace {

// Adds nothing to AudioDeviceTest, so its teardown check applies to each test here: COM objects
// and task memory must be back at their starting counts once the body has ended.
class DSoundTest : public AudioDeviceTest {};

// Collects pushed blocks.
struct Sink : IVoIPSink {
  // Capture calls this while the test thread polls Blocks(), hence the lock. The bytes go in under
  // the same lock as the count, so whoever sees the new count finds the block's bytes too. The
  // tests read `bytes` without the lock, but only after Stop.
  void OnData(const void* data, int length, const void*, int) override {
    std::lock_guard<std::mutex> hold(lock);
    bytes.insert(bytes.end(), (const BYTE*)data, (const BYTE*)data + length);
    ++blocks;
  }
  int Blocks() {
    std::lock_guard<std::mutex> hold(lock);
    return blocks;
  }
  std::mutex lock;
  std::vector<BYTE> bytes;
  int blocks = 0;
};

// The primary device is an entry of its own at index 0, so a list holds one entry more than there
// are endpoints: two microphones give 3, one speaker gives 2. Each direction has its own list.
TEST_F(DSoundTest, ListsThePrimaryDeviceFirstThenEveryDeviceWithItsPropertySetData) {
  zqsim::AudioEndpoint a = Mic(u"Mic A");
  a.interfacePath = u"\\\\?\\usb#vid_1111#a#{x}\\wave";
  zqsim::AudioEndpoint b = Mic(u"Mic B");
  // The property set lookup fails for this device only. It must stay in the list with its GUID and
  // lose just what the lookup would have supplied.
  b.failDescription = true;
  int ia = zqsim::AddAudioEndpoint(a);
  int ib = zqsim::AddAudioEndpoint(b);
  zqsim::AddAudioEndpoint(Speaker());
  CDirectSoundEnum list;
  ASSERT_EQ(1, list.Enumerate(1));
  ASSERT_EQ(3, list.GetCount());
  EXPECT_TRUE(*list.GetGUID(0) == GUID_NULL);
  EXPECT_EQ(std::u16string(u"Primary Sound Capture Driver"), list.GetDescription(0));
  EXPECT_EQ(-1, list.GetWaveDeviceID(0));
  EXPECT_EQ(nullptr, list.GetModule(0));
  EXPECT_TRUE(*list.GetGUID(1) == zqsim::AudioEndpointGuid(ia));
  EXPECT_EQ(std::u16string(u"Mic A"), list.GetDescription(1));
  EXPECT_EQ(0, list.GetWaveDeviceID(1));
  EXPECT_EQ(a.interfacePath, list.GetModule(1));
  EXPECT_TRUE(*list.GetGUID(2) == zqsim::AudioEndpointGuid(ib));
  EXPECT_EQ(-1, list.GetWaveDeviceID(2)) << "an undescribed device keeps -1 and no path";
  EXPECT_EQ(nullptr, list.GetModule(2));
  // -1 and 3 are the nearest indexes outside 0..2. The wave ID's failure value is -1 too, the same
  // as for the primary device, so -1 alone does not tell a bad index from a device without a wave
  // ID.
  for (int bad : {-1, 3}) {
    EXPECT_EQ(nullptr, list.GetGUID(bad));
    EXPECT_EQ(nullptr, list.GetDescription(bad));
    EXPECT_EQ(nullptr, list.GetModule(bad));
    EXPECT_EQ(-1, list.GetWaveDeviceID(bad));
  }
  CDirectSoundEnum render;
  ASSERT_EQ(1, render.Enumerate(0));
  EXPECT_EQ(2, render.GetCount());
  // Checked while both lists are still alive: a list keeps its own data and does not hold the
  // library loaded.
  EXPECT_EQ(0L, ZqSimDSoundModuleLoads()) << "every load of dsound.dll is freed";
}

// The primary entry never appears alone: without a capture endpoint the whole enumeration fails
// and the count stays 0. The modules' Create passes that failure on and leaves the pointer null.
TEST_F(DSoundTest, NoDevicesMeansNoListAndNoEnumModule) {
  CDirectSoundEnum list;
  EXPECT_EQ(0, list.Enumerate(1));
  EXPECT_EQ(0, list.GetCount());
  IDSoundCaptureEnumModule* capture = nullptr;
  IDSoundRendererEnumModule* render = nullptr;
  EXPECT_EQ(0, IDSoundCaptureEnumModule::Create(capture));
  EXPECT_EQ(0, IDSoundRendererEnumModule::Create(render));
  EXPECT_EQ(nullptr, capture);
  EXPECT_EQ(nullptr, render);
  zqsim::AddAudioEndpoint(Mic());
  ASSERT_EQ(1, IDSoundCaptureEnumModule::Create(capture));
  EXPECT_EQ(2, capture->GetCount());
  EXPECT_EQ(nullptr, capture->GetDescription(-1));
  EXPECT_EQ(nullptr, capture->GetDescription(2));
  EXPECT_EQ(-1, capture->GetWaveDeviceID(2));
  capture->Destroy();
}

// The layouts are fixed byte for byte. In AUDIO_DEVICE_INFO the name takes 512 bytes (256 UTF-16
// units), the GUID the 16 bytes at 512, and the id the remaining 512 from 528 up to 1040.
// RELATED_AUDIO_DEVICE_INFO ends in two pointers, so its size depends on the pointer width: 40
// bytes with 8-byte pointers.
TEST_F(DSoundTest, RecordLayoutsAndRowsWithLongNamesCut) {
  static_assert(sizeof(AUDIO_DEVICE_INFO) == 1040, "");
  EXPECT_EQ(512u, offsetof(AUDIO_DEVICE_INFO, device));
  EXPECT_EQ(528u, offsetof(AUDIO_DEVICE_INFO, id));
  EXPECT_EQ(24u + 2 * sizeof(void*), sizeof(RELATED_AUDIO_DEVICE_INFO));
  EXPECT_EQ(8u, offsetof(RELATED_AUDIO_DEVICE_INFO, deviceId));
  EXPECT_EQ(24u, offsetof(RELATED_AUDIO_DEVICE_INFO, description));

  zqsim::AudioEndpoint m = Mic();
  // Both strings have 300 characters (4 + 296 for the path), more than a field of 256 units can
  // take, so 255 characters and the terminator must remain.
  m.description = std::u16string(300, u'd');
  m.interfacePath = u"\\\\?\\" + std::u16string(296, u'p');
  int id = zqsim::AddAudioEndpoint(m);
  zqsim::AudioEndpoint s = Speaker();
  s.description = std::u16string(300, u'r');
  s.interfacePath = u"";
  zqsim::AddAudioEndpoint(s);
  CDirectSoundEnum capture;
  ASSERT_EQ(1, capture.Enumerate(1));
  // 264 units are 528 bytes: 256 units for the name, then 8 units that hold the 16-byte GUID.
  WCHAR info3[264];
  ASSERT_EQ(1, FillDSoundCaptureInfo3(&capture, 1, info3));
  EXPECT_EQ(std::u16string(255, u'd'), info3);
  GUID g;
  // Copied rather than cast, because an array of 16-bit units need not be aligned for a GUID.
  memcpy(&g, info3 + 256, sizeof g);
  EXPECT_TRUE(g == zqsim::AudioEndpointGuid(id));
  // The list has entries 0 and 1, so 2 is the first index past its end. A null list is refused as
  // well, not dereferenced.
  EXPECT_EQ(0, FillDSoundCaptureInfo3(&capture, 2, info3));
  EXPECT_EQ(0, FillDSoundCaptureInfo3(&capture, -1, info3));
  EXPECT_EQ(0, FillDSoundCaptureInfo3(nullptr, 0, info3));

  AUDIO_DEVICE_INFO row;
  ASSERT_EQ(1, FillDSoundDeviceInfo(&capture, 1, &row));
  EXPECT_EQ(std::u16string(255, u'd'), row.name);
  EXPECT_EQ(255u, zq_wcslen(row.id));
  CDirectSoundEnum render;
  ASSERT_EQ(1, render.Enumerate(0));
  ASSERT_EQ(1, FillDSoundDeviceInfo(&render, 1, &row));
  EXPECT_EQ(std::u16string(255, u'r'), row.name);
  EXPECT_EQ(std::u16string(), row.id) << "a device without an interface path has an empty id";
  // Index 0 is the primary device in the playback list too, and GUID_NULL marks it.
  ASSERT_EQ(1, FillDSoundDeviceInfo(&render, 0, &row));
  EXPECT_TRUE(row.device == GUID_NULL);
}

// The copied records still hold the enumeration's own string pointers, so the path text is copied
// during the callback and read from `paths` afterwards.
struct Related {
  std::vector<RELATED_AUDIO_DEVICE_INFO> rows;
  std::vector<std::u16string> paths;
  static void Add(const RELATED_AUDIO_DEVICE_INFO* info, void* user) {
    auto* r = static_cast<Related*>(user);
    r->rows.push_back(*info);
    r->paths.push_back(info->interfacePath);
  }
};

// The video path and the matching audio paths end in different interface GUIDs and differ in
// letter case, so neither may count in the comparison. The microphone named Other has different
// hardware IDs and must be left out.
TEST_F(DSoundTest, RelatedDevicesShareTheHardwarePartOfTheVideoPathInAnyCase) {
  zqsim::AudioEndpoint mine = Mic(u"Mine");
  mine.interfacePath = u"\\\\?\\USB#VID_5A51&PID_0001#7#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\wave";
  zqsim::AudioEndpoint other = Mic(u"Other");
  other.interfacePath = u"\\\\?\\usb#vid_046d&pid_0825#1#{6994ad04}\\wave";
  zqsim::AudioEndpoint speaker = Speaker(u"My speaker");
  int im = zqsim::AddAudioEndpoint(mine);
  zqsim::AddAudioEndpoint(other);
  int is = zqsim::AddAudioEndpoint(speaker);
  Related r;
  ASSERT_EQ(1, EnumRelatedAudioDevices(u"@device:pnp:\\\\?\\usb#vid_5a51&pid_0001#7#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global",
                                       Related::Add, &r));
  // Capture devices are reported before playback devices. The speaker's wave ID is 0 although two
  // microphones were added before it: each direction is numbered from 0.
  ASSERT_EQ(2u, r.rows.size());
  EXPECT_EQ(1, r.rows[0].isCapture);
  EXPECT_TRUE(r.rows[0].deviceId == zqsim::AudioEndpointGuid(im));
  EXPECT_EQ(0, r.rows[1].isCapture);
  EXPECT_TRUE(r.rows[1].deviceId == zqsim::AudioEndpointGuid(is));
  EXPECT_EQ(0, r.rows[1].waveDeviceId);
  EXPECT_EQ(mine.interfacePath, r.paths[0]);

  // Paths without a usable hardware part are refused: one has no '#', one no backslash, and the
  // last has 300 characters between the two. The row count staying at 2 shows that the callback
  // was not run for them.
  EXPECT_EQ(0, EnumRelatedAudioDevices(u"\\\\?\\usb-vid_5a51-no-hash", Related::Add, &r));
  EXPECT_EQ(0, EnumRelatedAudioDevices(u"no#backslash#", Related::Add, &r));
  std::u16string longPath = u"\\" + std::u16string(300, u'x') + u"#";
  EXPECT_EQ(0, EnumRelatedAudioDevices(longPath.c_str(), Related::Add, &r));
  EXPECT_EQ(2u, r.rows.size());
  EXPECT_EQ(0L, ZqSimDSoundModuleLoads());
}

// Capture holds the count to 8..64 and playback to 3..128; a value inside the range is kept as it
// is. Asking for 1 gives 8 and 3, asking for 100 gives 64 and 100. The 9 shows that counts are not
// rounded to a power of two.
TEST_F(DSoundTest, BlockCountsAreHeldToTheirRanges) {
  zqsim::AddAudioEndpoint(Mic());
  zqsim::AddAudioEndpoint(Speaker());
  struct Case {
    int asked, capture, render;
  } cases[] = {{1, 8, 3}, {4, 8, 4}, {8, 8, 8}, {9, 9, 9}, {100, 64, 100}, {500, 64, 128}};
  for (const Case& c : cases) {
    CDSoundCapture capture;
    ASSERT_EQ(1, capture.CreateDevice(nullptr));
    ASSERT_EQ(1, capture.Open(48000, 2, 480, c.asked));
    EXPECT_EQ(c.capture, capture.GetBlockCount()) << c.asked;
    // A block is 480 frames x 2 channels x 2 bytes = 1920 bytes, so 8 blocks make 15360.
    EXPECT_EQ(c.capture * 1920, capture.GetBufferBytes()) << c.asked;
    EXPECT_EQ(0, capture.Open(48000, 2, 480, c.asked)) << "open already";
    CDSoundRenderer render;
    ASSERT_EQ(1, render.CreateDevice(nullptr));
    ASSERT_EQ(1, render.Open(48000, 2, 480, c.asked));
    EXPECT_EQ(c.render * 1920, render.GetBufferBytes()) << c.asked;
  }
  // Without CreateDevice there is nothing to open a buffer on, and without a buffer nothing to
  // start.
  CDSoundCapture none;
  EXPECT_EQ(0, none.Open(48000, 2, 480, 8)) << "no device";
  EXPECT_EQ(0, none.Start());
}

// The byte count covers one run and only what reached a sink. Start resets it, and it can still be
// read after Stop.
TEST_F(DSoundTest, CaptureModuleCountsWhatItsSinkReceivedAndRestartsFromBlockZero) {
  int id = zqsim::AddAudioEndpoint(Mic());
  VirtualClock();
  IDSoundCaptureModule* module = nullptr;
  ASSERT_EQ(1, IDSoundCaptureModule::Create(zqsim::AudioEndpointGuid(id), module));
  EXPECT_EQ(0, module->Start()) << "not opened";
  ASSERT_EQ(1, module->Open(48000, 2, 480, 8));
  // Without a sink, blocks are captured but not counted.
  ASSERT_EQ(1, module->Start());
  // There is no sink whose progress could be awaited, so the clock just moves on; the checks below
  // do not depend on how many blocks were read.
  for (int i = 0; i < 5; ++i) zqsim::AdvanceAudioClockMs(10);
  int bytes = -1;
  // Cleared right before Stop, so that a line from the start of the run cannot satisfy the search
  // below.
  zqsim::DebugLogClear();
  module->Stop();
  EXPECT_EQ(1, module->GetCapturedBytes(&bytes));
  EXPECT_EQ(0, bytes);
  EXPECT_NE(std::string::npos, zqsim::DebugLogText().find("DSoundCapture Captured Frame Count = "));
  zqsim::DebugLogClear();
  module->Stop();
  EXPECT_EQ("", zqsim::DebugLogText()) << "a stop that stops nothing writes nothing";

  Sink sink;
  module->SetSink(&sink);
  ASSERT_EQ(1, module->Start());
  Step(100, [&] { return sink.Blocks(); });
  module->Stop();
  ASSERT_EQ(1, module->GetCapturedBytes(&bytes));
  EXPECT_EQ(48000 * 4, bytes) << "one second of 48000 Hz stereo";
  const int16_t* s = (const int16_t*)sink.bytes.data();
  // The signal numbers its frames modulo 32768. A stride of 4799, one less than ten blocks, moves
  // the probe through the blocks: frame 4799 is the last of block 9, frame 9598 is at offset 478
  // of block 19. Frame 33593 has wrapped and must read 825.
  for (int f = 0; f < 48000; f += 4799) ASSERT_EQ((int16_t)(f & 0x7FFF), s[2 * f]) << "block " << f / 480;
  ASSERT_EQ(1, module->Start());
  ASSERT_EQ(1, module->GetCapturedBytes(&bytes));
  EXPECT_EQ(0, bytes);
  // Destroyed while still running; the sink is a local of this test and outlives the module.
  module->Destroy();
}

// The buffer has 5 blocks of 10 ms. Start fills it with silence, and each notification then asks
// for one refill, so what is pulled is heard one buffer length, 50 ms, later.
TEST_F(DSoundTest, PlaybackModulePlaysItsSourceAndSilenceWithoutOneNeverOldBufferContent) {
  int id = zqsim::AddAudioEndpoint(Speaker());
  VirtualClock();
  IDSoundRendererModule* module = nullptr;
  ASSERT_EQ(1, IDSoundRendererModule::Create(zqsim::AudioEndpointGuid(id), 48000, 2, 480, 5, module));
  // DirectSound volume is in hundredths of a decibel with 0 as the maximum: -600 is 6 dB down, and
  // 1 is already out of range.
  EXPECT_EQ(1, module->SetVolume(-600));
  EXPECT_EQ(-600, zqsim::AudioEndpointVolume(id));
  EXPECT_EQ(0, module->SetVolume(1)) << "volume is an attenuation";
  EXPECT_EQ(1, module->SetPan(DSBPAN_RIGHT));
  EXPECT_EQ(0, module->SetPan(DSBPAN_RIGHT + 1));
  ASSERT_EQ(1, module->Start());
  // Each step waits for the refill its notification asked for.
  Step(20, [&] { return (int)zqsim::AudioEndpointBufferUnlocks(id); });
  module->Stop();
  std::vector<int16_t> played = zqsim::AudioEndpointPlayed(id);
  ASSERT_EQ(20u * 960, played.size());
  size_t nonZero = 0;
  for (int16_t v : played) nonZero += v != 0;
  EXPECT_EQ(0u, nonZero) << "the new buffer's own bytes must not be played";

  // A source that numbers its blocks.
  struct Numbered : IVoIPSource {
    // Writes a full block of 960 samples whatever length is passed in. The values start at 1000,
    // so no pulled block can be taken for silence.
    void Pull(void* buffer, int* length, void*, int*) override {
      int16_t* s = (int16_t*)buffer;
      for (int i = 0; i < 960; ++i) s[i] = (int16_t)(1000 + n);
      ++n;
      *length = 1920;
    }
    std::atomic<int> n{0};
  } source;
  // The first run's samples go, so that the indexes below count from the start of the second run.
  zqsim::ClearAudioEndpointPlayed(id);
  module->SetSource(&source);
  ASSERT_EQ(1, module->Start());
  // Each step waits for the refill its notification asked for.
  Step(20, [&] { return (int)zqsim::AudioEndpointBufferUnlocks(id); });
  module->SetSource(nullptr);
  module->Stop();
  played = zqsim::AudioEndpointPlayed(id);
  ASSERT_EQ(20u * 960, played.size());
  // The first buffer length is the silence Start wrote; then the blocks in
  // the order pulled.
  for (int b = 0; b < 5; ++b) EXPECT_EQ(0, played[(size_t)b * 960]) << b;
  // Block 7 of the playback is the third one pulled: 1000 + (7 - 5) = 1002, read at sample 7 x 960
  // + 17 = 6737.
  for (int b = 5; b < 20; ++b) EXPECT_EQ(1000 + (b - 5), played[(size_t)b * 960 + 17]) << b;
  module->Destroy();
}

}  // namespace
