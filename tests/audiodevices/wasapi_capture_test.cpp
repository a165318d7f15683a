// The WASAPI endpoint list and CAudioCapture over the simulated endpoints:
// list order and failures, format negotiation, pacing and times on the
// virtual clock, removal while capturing.

#include <cstring>

#include "audiodev_fixture.h"
#include "audiodevices/AudioDeviceInfo.h"
#include "zqsim/debuglog.h"

using namespace audiodevtest;

namespace {

// Recording subclass for tests that only look at what arrived. The packet count in got is what
// StepBlocks waits on, so a test moves the clock and then waits for delivery instead of sleeping.
class Recorder : public CAudioCapture {
 public:
  void OnCapturedData(const BYTE* data, int bytes, LONGLONG time) override { got.Add(data, bytes, time); }
  Captured got;
};

std::u16string Repeat(char16_t c, size_t n) { return std::u16string(n, c); }

// The helpers build on each other: list and open, then set the format, then start. An ASSERT in a
// helper returns only from that helper, so callers wrap each call in ASSERT_NO_FATAL_FAILURE to
// end the test as well.
class WasapiTest : public AudioDeviceTest {
 protected:
  // Lists `endpoint` and opens `capture` on it, after moving to the virtual
  // clock when asked; id_ is the endpoint's number.
  void ListAndOpen(CAudioCapture& capture, const zqsim::AudioEndpoint& endpoint = Mic(), bool virtualClock = false) {
    id_ = zqsim::AddAudioEndpoint(endpoint);
    // The endpoint has to be added before this call, since Open finds its id in the list built
    // here.
    ASSERT_EQ(1, EnumerateAudioCaptureEndpoints());
    if (virtualClock) VirtualClock();
    // The 10 is the buffer length in milliseconds. The negotiation test sees it again as a
    // duration of 100000 units of 100 ns.
    ASSERT_EQ(1, capture.Open(zqsim::AudioEndpointId(id_).c_str(), 10));
  }
  // The same on the virtual clock, set to 48000 Hz 16-bit stereo.
  void OpenStereoOnTheVirtualClock(CAudioCapture& capture, const zqsim::AudioEndpoint& endpoint = Mic()) {
    ASSERT_NO_FATAL_FAILURE(ListAndOpen(capture, endpoint, true));
    ASSERT_EQ(1, capture.InitFormat(48000, 16, 2));
  }
  // Opens `capture` so and starts it.
  void StartStereoOnTheVirtualClock(CAudioCapture& capture, const zqsim::AudioEndpoint& endpoint = Mic()) {
    ASSERT_NO_FATAL_FAILURE(OpenStereoOnTheVirtualClock(capture, endpoint));
    ASSERT_EQ(1, capture.Start());
  }
  // An audio client on the default capture endpoint, initialised in shared
  // mode with its mix format and a 10 ms buffer.
  static void SharedCaptureClient(IMMDeviceEnumerator* enumerator, DWORD streamFlags, CComPtr<IMMDevice>& device,
                                  CComPtr<IAudioClient>& audio) {
    ASSERT_EQ(S_OK, enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, &device));
    ASSERT_EQ(S_OK, device->Activate(IID_IAudioClient, CLSCTX_INPROC_SERVER, nullptr, (void**)&audio));
    WAVEFORMATEX* mix = nullptr;
    ASSERT_EQ(S_OK, audio->GetMixFormat(&mix));
    // 100000 units of 100 ns are 10 ms. The periodicity is 0 because shared mode accepts no other
    // value.
    ASSERT_EQ(S_OK, audio->Initialize(AUDCLNT_SHAREMODE_SHARED, streamFlags, 100000, 0, mix, nullptr));
    // GetMixFormat allocates the format and leaves it to the caller to free, which can happen once
    // Initialize has read it.
    CoTaskMemFree(mix);
  }
  int id_ = 0;
};

// Four endpoints go in and two come out: the speaker and the disabled microphone are left out, so
// the one with the long strings gets index 1 although it was added fourth. Its 300 characters are
// cut to 127 for the name and 255 for the id.
TEST_F(WasapiTest, ListsActiveCaptureEndpointsInOrderWithNamesCutToTheirFields) {
  zqsim::AudioEndpoint a = Mic(u"First");
  a.endpointId = u"{id-a}";
  zqsim::AudioEndpoint off = Mic(u"Disabled");
  off.active = false;
  zqsim::AudioEndpoint longOne = Mic();
  longOne.friendlyName = Repeat(u'n', 300);
  longOne.endpointId = Repeat(u'i', 300);
  zqsim::AddAudioEndpoint(a);
  zqsim::AddAudioEndpoint(Speaker());
  zqsim::AddAudioEndpoint(off);
  zqsim::AddAudioEndpoint(longOne);
  ASSERT_EQ(1, EnumerateAudioCaptureEndpoints());
  ASSERT_EQ(2, GetAudioCaptureEndpointCount());
  EXPECT_EQ(std::u16string(u"First"), GetAudioCaptureEndpointName(0));
  EXPECT_EQ(std::u16string(u"{id-a}"), GetAudioCaptureEndpointID(0));
  EXPECT_EQ(Repeat(u'n', 127), GetAudioCaptureEndpointName(1));
  EXPECT_EQ(Repeat(u'i', 255), GetAudioCaptureEndpointID(1));

  AUDIO_DEVICE_INFO info;
  // The pattern makes a field that was never written recognisable. The copy of the device field
  // taken from it is compared again after the fill.
  memset(&info, 0x5A, sizeof info);
  GUID untouched;
  memcpy(&untouched, &info.device, sizeof untouched);
  ASSERT_EQ(1, FillAudioCaptureInfoEx(1, &info));
  EXPECT_EQ(Repeat(u'n', 127), info.name);
  EXPECT_EQ(Repeat(u'i', 255), info.id);
  EXPECT_EQ(0, memcmp(&untouched, &info.device, sizeof untouched)) << "device is not written for WASAPI";
  // With two entries listed, 2 is the first index past the end and -1 the first before the start.
  // Both give 0.
  EXPECT_EQ(0, FillAudioCaptureInfoEx(2, &info));
  EXPECT_EQ(0, FillAudioCaptureInfoEx(-1, &info));
  WCHAR name[256];
  ASSERT_EQ(1, FillAudioCaptureInfo(0, name));
  EXPECT_EQ(std::u16string(u"First"), name);
}

// One unreadable endpoint empties the list even though a good one was added before it. Round 0
// spoils the name and round 1 the id.
TEST_F(WasapiTest, AnEndpointWhoseNameOrIdIsNoStringFailsTheWholeBuild) {
  for (int which = 0; which < 2; ++which) {
    // Each round starts from nothing, otherwise the bad endpoint of round 0 would make round 1
    // fail for the wrong reason.
    zqsim::RemoveAllAudioEndpoints();
    zqsim::AddAudioEndpoint(Mic(u"Good"));
    zqsim::AudioEndpoint bad = Mic(u"Bad");
    (which == 0 ? bad.friendlyNameNotString : bad.idNotString) = true;
    zqsim::AddAudioEndpoint(bad);
    EXPECT_EQ(0, EnumerateAudioCaptureEndpoints()) << which;
    EXPECT_EQ(0, GetAudioCaptureEndpointCount()) << which;
  }
  zqsim::RemoveAllAudioEndpoints();
  EXPECT_EQ(1, EnumerateAudioCaptureEndpoints()) << "no endpoint is a list, not a failure";
  EXPECT_EQ(0, GetAudioCaptureEndpointCount());
  Recorder r;
  // With an empty list there is no id to match, so Open fails even though the enumeration
  // succeeded.
  EXPECT_EQ(0, r.Open(u"anything", 10));
}

// The endpoint id is registered with capital letters and opened with small ones, so the comparison
// has to ignore case.
TEST_F(WasapiTest, OpensByIdInAnyCaseAndRefusesUnknownIdsAndASecondOpen) {
  zqsim::AudioEndpoint m = Mic();
  m.endpointId = u"{0.0.1.00000000}.{ABCDEF}";
  zqsim::AddAudioEndpoint(m);
  ASSERT_EQ(1, EnumerateAudioCaptureEndpoints());
  Recorder r;
  // A failed Open must leave the object unopened and usable, because the same recorder is opened
  // successfully two calls later.
  EXPECT_EQ(0, r.Open(u"{0.0.1.00000000}.{nothing}", 10));
  EXPECT_EQ(0, r.Open(nullptr, 10));
  EXPECT_EQ(1, r.Open(u"{0.0.1.00000000}.{abcdef}", 10));
  // The id is valid here. The call fails because the recorder is already open.
  EXPECT_EQ(0, r.Open(u"{0.0.1.00000000}.{ABCDEF}", 10));
  r.Close();
}

// The chain behind a capture is 16-bit PCM of the asked rate, so that is
// what has to be captured whatever else the endpoint would take.
TEST_F(WasapiTest, NegotiatesExactlyTheAskedPcmFormat) {
  // Each case describes what the endpoint accepts in exclusive mode and what InitFormat must
  // return for the two rates. A nonzero error is what the endpoint answers to format questions in
  // place of a verdict, and then neither rate may succeed.
  struct Case {
    const char* what;
    std::vector<int> rates;
    bool acceptMix;
    HRESULT error;
    int ok48000;
    int ok44100;
  } cases[] = {
      {"takes both", {48000, 44100}, false, 0, 1, 1},
      {"refuses 48000", {44100}, false, 0, 0, 1},
      {"also takes its float mix format", {48000}, true, 0, 1, 0},
      {"answers another error", {48000, 44100}, false, E_FAIL, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zqsim::RemoveAllAudioEndpoints();
    zqsim::AudioEndpoint m = Mic();
    m.exclusiveRates = c.rates;
    m.acceptMixFormat = c.acceptMix;
    m.formatError = c.error;
    Recorder r;
    ASSERT_NO_FATAL_FAILURE(ListAndOpen(r, m));
    // Both rates are tried on one open capture, so a second InitFormat has to work after a failed
    // one and also replace a successful one. In the first case both succeed and GetFormat must
    // then show 48000.
    EXPECT_EQ(c.ok44100, r.InitFormat(44100, 16, 2)) << c.what;
    EXPECT_EQ(c.ok48000, r.InitFormat(48000, 16, 2)) << c.what;
    if (c.ok48000) {
      const WAVEFORMATEX* f = r.GetFormat();
      EXPECT_EQ(48000u, f->nSamplesPerSec) << c.what;
      EXPECT_EQ(16, f->wBitsPerSample) << c.what;
      EXPECT_EQ(2, f->nChannels) << c.what;
      // This has to stop the test on a mismatch, since the cast below is valid only for the
      // extensible layout.
      ASSERT_EQ(WAVE_FORMAT_EXTENSIBLE, f->wFormatTag) << c.what;
      auto* x = (const WAVEFORMATEXTENSIBLE*)f;
      EXPECT_TRUE(x->SubFormat == KSDATAFORMAT_SUBTYPE_PCM) << c.what;
      EXPECT_EQ((DWORD)KSAUDIO_SPEAKER_STEREO, x->dwChannelMask) << c.what;
      ASSERT_EQ(1, r.Start()) << c.what;
      // The parameters are read after Start, when the audio client has been initialised with the
      // negotiated format.
      zqsim::AudioClientInit init = zqsim::AudioEndpointLastInit(id_);
      EXPECT_EQ(AUDCLNT_SHAREMODE_EXCLUSIVE, init.shareMode);
      EXPECT_EQ((DWORD)(AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST), init.streamFlags);
      EXPECT_EQ(100000, init.duration);
      // An exclusive event-driven stream needs its period equal to its buffer duration, here 10 ms
      // for both.
      EXPECT_EQ(100000, init.periodicity);
      EXPECT_EQ(16, init.bits);
      // This matters most in the third case, where the endpoint would also accept float samples.
      EXPECT_FALSE(init.floatFormat) << c.what;
    }
    r.Close();
  }
}

// The channel mask has to follow the channel count. One channel of 16 bits also makes a block of 2
// bytes, where stereo has 4.
TEST_F(WasapiTest, MonoAsksForAMonoSpeakerMask) {
  zqsim::AudioEndpoint m = Mic();
  m.exclusiveChannels = 1;
  Recorder r;
  ASSERT_NO_FATAL_FAILURE(ListAndOpen(r, m));
  ASSERT_EQ(1, r.InitFormat(48000, 16, 1));
  EXPECT_EQ((DWORD)KSAUDIO_SPEAKER_MONO, ((const WAVEFORMATEXTENSIBLE*)r.GetFormat())->dwChannelMask);
  EXPECT_EQ(2, r.GetFormat()->nBlockAlign);
  r.Close();
}

// The first packet takes its time from the library clock and later ones add the distance of the
// device counter, so the spacing does not depend on when the capture thread got to run.
TEST_F(WasapiTest, PacketsOfOnePeriodWithTheFirstTimeAndTheCounterDistanceAfter) {
  Recorder r;
  ASSERT_NO_FATAL_FAILURE(OpenStereoOnTheVirtualClock(r));
  // After these 7 ms the first packet is complete 10 ms later, at 17 ms, which is 170000 units of
  // 100 ns. Starting at 0 could not tell the library time from a time counted from Start.
  zqsim::AdvanceAudioClockMs(7);  // the library time at the first packet is not 0
  ASSERT_EQ(1, r.Start());
  StepBlocks(12, r.got);
  r.Stop();
  r.Close();
  ASSERT_EQ(12u, r.got.blocks.size());
  EXPECT_EQ(70000 + 100000, r.got.times[0]) << "stamped with the library time when it arrived";
  for (size_t i = 0; i < r.got.blocks.size(); ++i) {
    // One period is 480 frames of 4 bytes, so 1920 bytes.
    ASSERT_EQ(1920u, r.got.blocks[i].size());
    if (i) {
      EXPECT_EQ(100000, r.got.times[i] - r.got.times[i - 1]) << i;
    }
    const int16_t* s = (const int16_t*)r.got.blocks[i].data();
    // The simulated signal counts frames in the left channel. Packet 2 therefore starts with 960
    // and its last frame, at sample index 958, holds 1439.
    EXPECT_EQ((int16_t)(i * 480), s[0]) << "packets follow each other without a gap";
    EXPECT_EQ((int16_t)(i * 480 + 479), s[2 * 479]);
  }
  // A second Close on a closed capture has to be accepted.
  r.Close();
}

// Silence must still be delivered as full packets of zeros, because what follows a capture counts
// on one block per period.
TEST_F(WasapiTest, SilentPacketsArriveAsZeros) {
  zqsim::AudioEndpoint m = Mic();
  m.silentPackets = true;
  Recorder r;
  ASSERT_NO_FATAL_FAILURE(StartStereoOnTheVirtualClock(r, m));
  StepBlocks(3, r.got);
  r.Close();
  for (auto& b : r.got.blocks) {
    ASSERT_EQ(1920u, b.size());
    EXPECT_EQ(std::vector<BYTE>(1920, 0), b);
  }
}

// A Stop without a running capture must not leave a stop request behind that would end the next
// capture thread at once.
TEST_F(WasapiTest, StartAfterStopFailsAndAStopBeforeStartDoesNotKillTheNextStart) {
  Recorder r;
  ASSERT_NO_FATAL_FAILURE(OpenStereoOnTheVirtualClock(r));
  r.Stop();  // leaves the stop event set on the platform's side
  ASSERT_EQ(1, r.Start());
  StepBlocks(3, r.got);
  r.Stop();
  EXPECT_EQ(0, r.Start()) << "the audio client accepts one initialisation";
  r.Close();
}

// After removal no packet may arrive, and Stop has to return although the endpoint gives no more
// events.
TEST_F(WasapiTest, RemovalStopsDeliveryAndStopStillReturns) {
  Recorder r;
  ASSERT_NO_FATAL_FAILURE(StartStereoOnTheVirtualClock(r));
  StepBlocks(4, r.got);
  zqsim::RemoveAudioEndpoint(id_);
  // This is 100 ms, time for ten packets had the endpoint still been there.
  for (int i = 0; i < 10; ++i) zqsim::AdvanceAudioClockMs(10);
  EXPECT_EQ(4, r.got.count.load());
  r.Stop();
  // The second check shows that Stop did not hand out anything late.
  EXPECT_EQ(4, r.got.count.load());
  r.Close();
}

// Times must come from the device counter and not from arrival: a gap shows as a larger distance,
// and packets that arrive together still lie one period apart.
TEST_F(WasapiTest, LostAndBurstPacketsKeepTheirCounterTimes) {
  Recorder r;
  ASSERT_NO_FATAL_FAILURE(StartStereoOnTheVirtualClock(r));
  StepBlocks(2, r.got);
  zqsim::SetAudioEndpointGap(id_, 3);
  // StepBlocks cannot be used here, as it would wait for packets that these three periods never
  // deliver.
  for (int i = 0; i < 3; ++i) zqsim::AdvanceAudioClockMs(10);
  zqsim::SetAudioEndpointBurst(id_, 4);
  // One step of 40 ms that has to bring four packets at once.
  StepBlocks(1, r.got, 4, 40);
  r.Stop();
  r.Close();
  ASSERT_EQ(6u, r.got.times.size());
  EXPECT_EQ(100000, r.got.times[1] - r.got.times[0]);
  // Packets 0 and 1 arrived and 2 to 4 were lost, so the next is packet 5. It lies four periods
  // after packet 1, which is 400000 units.
  EXPECT_EQ(400000, r.got.times[2] - r.got.times[1]) << "three lost periods";
  for (int i = 3; i < 6; ++i) EXPECT_EQ(100000, r.got.times[(size_t)i] - r.got.times[(size_t)i - 1]);
  r.Close();
}

// Nothing in the system registers for these, but the stand-in tells a
// registered client and session of a removal as the platform does.
TEST_F(WasapiTest, RemovalIsToldToRegisteredNotificationAndSessionClients) {
  // One object serves as both clients, so a single set of reference counting methods overrides
  // those of both interfaces. It lives on the stack, and Release only counts and never deletes.
  struct Client : IMMNotificationClient, IAudioSessionEvents {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD state) override {
      lastState = state;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override {
      removed = id;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float, BOOL, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD, float*, DWORD, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason reason) override {
      disconnect = reason;
      return S_OK;
    }
    // The 1 stands for the test's own hold on the object, and the count has to be back there at
    // the end.
    ULONG refs = 1;
    DWORD lastState = 0;
    std::u16string removed;
    // The initial -1 is no valid reason. 0 would not do, because that is the value of
    // DisconnectReasonDeviceRemoval.
    int disconnect = -1;
  } client;
  int id = zqsim::AddAudioEndpoint(Mic());
  CComPtr<IMMDeviceEnumerator> enumerator;
  ASSERT_EQ(S_OK, enumerator.CoCreateInstance(CLSID_MMDeviceEnumerator));
  ASSERT_EQ(S_OK, enumerator->RegisterEndpointNotificationCallback(&client));
  CComPtr<IMMDevice> device;
  CComPtr<IAudioClient> audio;
  ASSERT_NO_FATAL_FAILURE(SharedCaptureClient(enumerator, 0, device, audio));
  CComPtr<IAudioSessionControl> session;
  ASSERT_EQ(S_OK, audio->GetService(IID_IAudioSessionControl, (void**)&session));
  ASSERT_EQ(S_OK, session->RegisterAudioSessionNotification(&client));
  // The notifications have to be delivered before this call returns, since the checks below read
  // the client without waiting.
  zqsim::RemoveAudioEndpoint(id);
  EXPECT_EQ(DisconnectReasonDeviceRemoval, client.disconnect);
  EXPECT_EQ(zqsim::AudioEndpointId(id), std::u16string()) << "gone from the simulation";
  EXPECT_FALSE(client.removed.empty());
  EXPECT_EQ((DWORD)DEVICE_STATE_UNPLUGGED, client.lastState);
  EXPECT_EQ(AUDCLNT_E_DEVICE_INVALIDATED, audio->Start());
  // Both registrations end before the client goes out of scope, so nothing keeps a pointer to a
  // dead stack object.
  ASSERT_EQ(S_OK, session->UnregisterAudioSessionNotification(&client));
  ASSERT_EQ(S_OK, enumerator->UnregisterEndpointNotificationCallback(&client));
  EXPECT_EQ(1u, client.refs) << "registrations hold references and give them back";
}

}  // namespace

namespace {

// Holds the first packet inside the hook (so between GetBuffer and
// ReleaseBuffer) until the test lets it go, and reads it again then.
class SlowReader : public CAudioCapture {
 public:
  void OnCapturedData(const BYTE* data, int bytes, LONGLONG time) override {
    // The count stays 0 until the first Add below, so only the first packet is held. The copy is
    // made before entered is set, because the test starts the overrun as soon as it sees that
    // flag.
    if (got.count.load() == 0) {
      std::vector<BYTE> before(data, data + bytes);
      entered = true;
      WaitUntil([&] { return release.load(); });
      // The pointer is read a second time after the overrun. A buffer that was reused in the
      // meantime would differ from the copy.
      heldIntact = before == std::vector<BYTE>(data, data + bytes);
    }
    got.Add(data, bytes, time);
  }
  Captured got;
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  // This is not atomic, so the test reads it only after Stop and Close.
  bool heldIntact = false;
};

}  // namespace

// The held packet still takes one of the 16 places, which leaves 15 for waiting ones. Of packets 1
// to 21 the newest 15 survive, 7 to 21, and with packet 0 that makes 16 deliveries.
TEST_F(WasapiTest, APacketHeldPastAnOverrunStaysIntactAndTheOldestWaitingOnesAreLost) {
  SlowReader r;
  ASSERT_NO_FATAL_FAILURE(StartStereoOnTheVirtualClock(r));
  zqsim::AdvanceAudioClockMs(10);
  // Packet 0 must be in the hook before more are produced, otherwise it would be one of the
  // waiting packets and could be lost itself.
  ASSERT_TRUE(WaitUntil([&] { return r.entered.load(); }));
  // 21 more packets while the first is held: the endpoint's buffer holds
  // 16, so 6 of those not yet handed out are lost.
  for (int i = 0; i < 21; ++i) {
    zqsim::AdvanceAudioClockMs(10);
    // Waiting on production and not on delivery is necessary, as nothing is delivered while the
    // hook blocks. For i = 0 the target is 960 frames, the held packet and one more.
    ASSERT_TRUE(WaitUntil([&] { return zqsim::AudioEndpointFramesProduced(id_) >= 480 * (i + 2); })) << i;
  }
  r.release = true;
  ASSERT_TRUE(WaitUntil([&] { return r.got.count.load() >= 16; }));
  r.Stop();
  r.Close();
  EXPECT_TRUE(r.heldIntact) << "the held packet was overwritten or freed";
  ASSERT_EQ(16u, r.got.blocks.size());
  for (size_t i = 0; i < r.got.blocks.size(); ++i) {
    ASSERT_EQ(1920u, r.got.blocks[i].size());
    const int16_t* s = (const int16_t*)r.got.blocks[i].data();
    // Block 1 is packet 7 and starts with 3360. Block 15 is packet 21 and starts with 10080.
    const int packet = i == 0 ? 0 : (int)i + 6;  // packets 1 to 6 were lost
    EXPECT_EQ((int16_t)(packet * 480), s[0]) << i;
    EXPECT_EQ((int16_t)(packet * 480 + 479), s[2 * 479]) << i;
  }
  // Packet 7 lies seven periods of 100000 units after packet 0.
  EXPECT_EQ(700000, r.got.times[1] - r.got.times[0]) << "the counter time tells of the lost packets";
}

// The capture client itself: which packets an overrun loses and which one
// carries the discontinuity, with a packet held and without.
TEST_F(WasapiTest, AnOverrunLosesTheOldestWaitingPacketsAndFlagsTheOneAfterThem) {
  // No endpoint list is built here, because the test talks to the platform interfaces directly.
  int id = zqsim::AddAudioEndpoint(Mic());
  VirtualClock();
  CComPtr<IMMDeviceEnumerator> enumerator;
  ASSERT_EQ(S_OK, enumerator.CoCreateInstance(CLSID_MMDeviceEnumerator));
  CComPtr<IMMDevice> device;
  CComPtr<IAudioClient> audio;
  ASSERT_NO_FATAL_FAILURE(SharedCaptureClient(enumerator, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, device, audio));
  HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(nullptr, ready);
  // A stream initialised with the event flag has to be given its event before Start.
  ASSERT_EQ(S_OK, audio->SetEventHandle(ready));
  UINT32 period = 0;
  // The buffer size serves as the length of one packet, so a stream position divided by it gives
  // the packet number.
  ASSERT_EQ(S_OK, audio->GetBufferSize(&period));
  ASSERT_GT(period, 0u);
  CComPtr<IAudioCaptureClient> capture;
  ASSERT_EQ(S_OK, audio->GetService(IID_IAudioCaptureClient, (void**)&capture));
  ASSERT_EQ(S_OK, audio->Start());
  int64_t produced = 0;
  // Packets are produced one at a time, each confirmed by the endpoint's frame count before the
  // clock moves again.
  auto produce = [&](int packets) {
    for (int i = 0; i < packets; ++i) {
      zqsim::AdvanceAudioClockMs(10);
      produced += period;
      ASSERT_TRUE(WaitUntil([&] { return zqsim::AudioEndpointFramesProduced(id) >= produced; }));
    }
  };
  struct Got {
    HRESULT hr;
    UINT64 packet;
    bool discontinuity;
  };
  BYTE* data = nullptr;
  UINT32 frames = 0;
  DWORD flags = 0;
  UINT64 position = 0;
  auto take = [&]() {
    // The initialisers in braces run from left to right, so GetBuffer has filled position and
    // flags before they are read. When it hands out no packet, the other two fields mean nothing
    // and hr has to be checked first.
    Got g{capture->GetBuffer(&data, &frames, &flags, &position, nullptr), position / period,
          (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0};
    // The test is for S_OK exactly, because an empty buffer is reported with a success code too
    // and there is then nothing to release.
    if (g.hr == S_OK) capture->ReleaseBuffer(frames);
    return g;
  };

  produce(1);
  // Called directly and not through take, which would release the packet at once. It stays held
  // until after the overrun.
  ASSERT_EQ(S_OK, capture->GetBuffer(&data, &frames, &flags, &position, nullptr));
  ASSERT_EQ(0u, position);
  produce(21);  // packet 0 held, 1 to 21 produced: 16 fit, 1 to 6 are lost
  EXPECT_EQ(S_OK, capture->ReleaseBuffer(frames));
  Got g = take();
  EXPECT_EQ(S_OK, g.hr);
  EXPECT_EQ(7u, g.packet);
  EXPECT_TRUE(g.discontinuity);
  g = take();
  EXPECT_EQ(8u, g.packet);
  EXPECT_FALSE(g.discontinuity);
  // Packets 9 to 21 are drained, so the second overrun starts with an empty buffer.
  while (take().hr == S_OK) {
  }

  // With no packet held all 16 places are for waiting ones: 18 are produced, 24 to 39 remain.
  produce(18);  // packets 22 to 39 with none held: 22 and 23 are lost
  g = take();
  EXPECT_EQ(24u, g.packet);
  EXPECT_TRUE(g.discontinuity);
  // Only the first packet after a loss carries the flag. The rest of the run must come without it.
  for (UINT64 next = 25; next < 40; ++next) {
    g = take();
    ASSERT_EQ(S_OK, g.hr) << next;
    EXPECT_EQ(next, g.packet);
    EXPECT_FALSE(g.discontinuity) << next;
  }
  EXPECT_EQ(AUDCLNT_S_BUFFER_EMPTY, take().hr);
  audio->Stop();
  // The interfaces are released by hand so that the stream is gone before its event is closed.
  // Their destructors would run only after CloseHandle.
  capture.Release();
  audio.Release();
  CloseHandle(ready);
}
