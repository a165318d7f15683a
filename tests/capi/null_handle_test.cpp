// Every function of a video capture handle, called with a NULL handle,
// answers its failure value and touches nothing it was given; the list
// functions answer the same before initialisation.
#include <functional>
#include <vector>

#include "capi_fixture.h"

namespace {

// Calls the C interface in the two states where it has nothing to work on: with a null capture
// handle, and before any initialisation. The first test keeps the calls in a table and runs them
// in one loop, the second calls the list functions one by one. Both fill their output variables
// with known values beforehand and compare afterwards, so a function that fails but still writes
// is caught. The second test relies on no earlier test having left the library initialised.
TEST(CApiNullHandle, EveryHandleFunctionAnswersItsFailureValue) {
  int a = 7, b = 7, c = 7, d = 7;
  VIDEO_PROC_AMP_VALUE amp{1, 2, 3, 4, 5, 6};
  // Starts as a non-null pointer, so that a ZQS_QueryInterface that clears its output on failure
  // would be noticed.
  void* object = &a;
  struct Row {
    const char* name;
    // Wide enough for a pointer: rows that return a handle cast it through intptr_t, so one
    // comparison with 0 covers both integer failures and null handles.
    std::function<long long()> call;
  };
  // Real callbacks are passed, so the 0 answer cannot be put down to a missing callback. Neither
  // lambda captures anything, which lets it convert to a plain function pointer.
  auto frame = [](const BYTE*, int, void*) {};
  auto frameEx = [](const BYTE*, int, void*, int64_t) {};
  const std::vector<Row> rows = {
      {"ZQS_ShowVideoCapturePropertyDialog", [] { return ZQS_ShowVideoCapturePropertyDialog(nullptr, nullptr); }},
      {"ZQS_ShowVideoCapturePinPropertyDialog",
       [] { return ZQS_ShowVideoCapturePinPropertyDialog(nullptr, nullptr); }},
      {"ZQS_OpenVideoCapturePropertyHandle",
       [] { return (long long)(intptr_t)ZQS_OpenVideoCapturePropertyHandle(nullptr); }},
      {"ZQS_QueryInterface", [&] { return ZQS_QueryInterface(nullptr, IID_IUnknown, &object); }},
      {"ZQS_TestVideoCaptureFormat",
       [] { return ZQS_TestVideoCaptureFormat(nullptr, ZQ_COLOR_FORMAT_YUYV, 640, 480, 333333); }},
      {"ZQS_SetVideoCaptureFormat",
       [] { return ZQS_SetVideoCaptureFormat(nullptr, ZQ_COLOR_FORMAT_YUYV, 640, 480, 333333); }},
      {"ZQS_GetVideoCaptureFormat", [&] { return ZQS_GetVideoCaptureFormat(nullptr, &a, &b, &c, &d); }},
      {"ZQS_SetVideoCaptureBuffering", [] { return ZQS_SetVideoCaptureBuffering(nullptr, 0); }},
      {"ZQS_GetVideoCaptureAMPValue", [&] { return ZQS_GetVideoCaptureAMPValue(nullptr, 0, &amp); }},
      {"ZQS_SetVideoCaptureAMPValue", [] { return ZQS_SetVideoCaptureAMPValue(nullptr, 0, 10, 2); }},
      {"ZQS_SetVideoCaptureCallback", [&] { return ZQS_SetVideoCaptureCallback(nullptr, frame, &a); }},
      {"ZQS_SetVideoCaptureCallbackEx", [&] { return ZQS_SetVideoCaptureCallbackEx(nullptr, frameEx, &a, 1); }},
      {"ZQS_StartVideoCapture", [] { return ZQS_StartVideoCapture(nullptr); }},
      {"ZQS_StopVideoCapture", [] { return ZQS_StopVideoCapture(nullptr); }},
      {"ZQS_IsVideoCaptureStarted", [] { return ZQS_IsVideoCaptureStarted(nullptr); }},
      {"ZQS_VideoCaptureCreateSnapShot", [] { return ZQS_VideoCaptureCreateSnapShot(nullptr, u"/tmp/x.bmp", 90); }},
      {"ZQS_VideoCaptureCreateSnapShotEx",
       [] { return ZQS_VideoCaptureCreateSnapShotEx(nullptr, u"/tmp/x%d.bmp", 3, 90); }},
      {"ZQS_OpenVideoCapture(NULL)", [] { return (long long)(intptr_t)ZQS_OpenVideoCapture(nullptr); }},
  };
  for (const Row& row : rows) EXPECT_EQ(0, row.call()) << row.name;
  // Returns nothing to compare, so it stands outside the table; the check is that the call comes
  // back.
  ZQS_CloseVideoCapture(nullptr);
  EXPECT_TRUE(a == 7 && b == 7 && c == 7 && d == 7) << "no output written";
  // 6 is the last of the six initialisers and lands in value, the last field of the record.
  EXPECT_EQ(6, amp.value);
  EXPECT_EQ(&a, object) << "QueryInterface leaves the out pointer alone without a handle";
}

TEST(CApiNullHandle, ListFunctionsBeforeInitialisationAnswerNothing) {
  VIDEO_CAPTURE_INFO info;
  VIDEO_CAPTURE_INFO_EX ex;
  AUDIO_DEVICE_INFO audio;
  WCHAR name[256];
  memset(&info, 0x5a, sizeof info);
  memset(&ex, 0x5a, sizeof ex);
  memset(&audio, 0x5a, sizeof audio);
  memset(name, 0x5a, sizeof name);
  EXPECT_EQ(0, ZQS_GetVideoCaptureCount());
  EXPECT_EQ(0, ZQS_GetVideoCaptureInfo(0, &info));
  EXPECT_EQ(0, ZQS_GetVideoCaptureInfoEx(0, &ex));
  EXPECT_EQ(0, ZQS_GetAudioCaptureCount());
  EXPECT_EQ(0, ZQS_GetAudioCaptureInfo(0, name));
  EXPECT_EQ(0, ZQS_GetAudioCaptureInfoEx(0, &audio));
  EXPECT_EQ(0, ZQS_GetDSoundRendererCount());
  EXPECT_EQ(0, ZQS_GetDSoundRendererInfo(0, &audio));
  // The fill byte 0x5a repeated over an int reads 0x5a5a5a5a, and over a 16-bit character 0x5a5a;
  // a sample field stands for each record checked.
  EXPECT_EQ(0x5a5a5a5a, info.modelCode);
  EXPECT_EQ(0x5a5a5a5a, ex.deviceType);
  EXPECT_EQ(0x5a5a, (int)name[0]);
}

}  // namespace
