// Parsing, matching and applying formats on hand-made media types, including
// format blocks too short for what they claim to be.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "alloc_failure.h"
#include "capture/DShowCapture.h"
#include "zqsim/com.h"

namespace {

// A media type whose format block is exactly `bytes` long in task memory,
// so that a read past it is a read past the allocation.
struct TypeBuilder {
  AM_MEDIA_TYPE mt{};
  // Picks the header by info2 and puts the three colour masks straight after it when given. With
  // bytes at 0 the block has its full natural length; a smaller value cuts the end off.
  explicit TypeBuilder(bool info2, DWORD compression, WORD bits, LONG w, LONG h, REFERENCE_TIME d,
                       ULONG bytes = 0, const DWORD* masks = nullptr) {
    mt.majortype = MEDIATYPE_Video;
    mt.formattype = info2 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo;
    size_t header = info2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER);
    // Three DWORD masks take 12 bytes.
    size_t full = header + (masks ? 12 : 0);
    // The whole block is laid out here first and then copied as far as cbFormat allows, so a short
    // block still starts with correct fields and differs only in its length.
    std::vector<BYTE> block(full, 0);
    BITMAPINFOHEADER* bmi;
    if (info2) {
      auto* v = (VIDEOINFOHEADER2*)block.data();
      v->AvgTimePerFrame = d;
      bmi = &v->bmiHeader;
    } else {
      auto* v = (VIDEOINFOHEADER*)block.data();
      v->AvgTimePerFrame = d;
      bmi = &v->bmiHeader;
    }
    // The size of BITMAPINFOHEADER itself, without the masks.
    bmi->biSize = 40;
    bmi->biWidth = w;
    bmi->biHeight = h;
    bmi->biBitCount = bits;
    bmi->biCompression = compression;
    if (masks) memcpy(block.data() + header, masks, 12);
    mt.cbFormat = bytes ? bytes : (ULONG)full;
    mt.pbFormat = (BYTE*)CoTaskMemAlloc(mt.cbFormat);
    // The smaller of the two lengths keeps the copy inside both buffers, whether bytes is below or
    // above the full size.
    memcpy(mt.pbFormat, block.data(), std::min<size_t>(mt.cbFormat, full));
  }
  ~TypeBuilder() { FreeMediaType(&mt); }
  // Valid only for a builder made with info2 set, as the cast does not check the format type.
  VIDEOINFOHEADER2* Info2() { return (VIDEOINFOHEADER2*)mt.pbFormat; }
  BITMAPINFOHEADER* Header() {
    return mt.formattype == FORMAT_VideoInfo2 ? &((VIDEOINFOHEADER2*)mt.pbFormat)->bmiHeader
                                              : &((VIDEOINFOHEADER*)mt.pbFormat)->bmiHeader;
  }
  // Hands out a separate copy that the caller must free. The builder keeps its own block and frees
  // it in the destructor.
  AM_MEDIA_TYPE* Detach() { return CreateMediaType(&mt); }
};

const DWORD YUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');

// Masks count only with BI_BITFIELDS, where the red, green, blue order decides: the reversed set
// is unknown. FourCC formats go by the code alone, so I420 with 0 bits and NV12 with 7 are still
// recognised.
TEST(ColorFormatFromBitmapInfo, MapsCompressionAndBitCount) {
  struct Case {
    DWORD compression;
    WORD bits;
    DWORD masks[3];
    _ZQ_COLOR_FORMAT expected;
  } cases[] = {
      {BI_RGB, 24, {}, ZQ_COLOR_FORMAT_RG24},
      {BI_RGB, 32, {}, ZQ_COLOR_FORMAT_RG32},
      {BI_RGB, 16, {}, ZQ_COLOR_FORMAT_UNKNOWN},
      {BI_BITFIELDS, 32, {0xFF0000, 0xFF00, 0xFF}, ZQ_COLOR_FORMAT_RG32},
      {BI_BITFIELDS, 24, {0xFF0000, 0xFF00, 0xFF}, ZQ_COLOR_FORMAT_RG24},
      {BI_BITFIELDS, 32, {0xFF, 0xFF00, 0xFF0000}, ZQ_COLOR_FORMAT_UNKNOWN},
      {BI_BITFIELDS, 16, {0xF800, 0x7E0, 0x1F}, ZQ_COLOR_FORMAT_UNKNOWN},
      {0xE436EB7D, 0, {}, ZQ_COLOR_FORMAT_RG24},
      {MAKEFOURCC('I', '4', '2', '0'), 0, {}, ZQ_COLOR_FORMAT_I420},
      {MAKEFOURCC('N', 'V', '1', '2'), 7, {}, ZQ_COLOR_FORMAT_NV12},
      {YUY2, 16, {}, ZQ_COLOR_FORMAT_YUYV},
      {MAKEFOURCC('Y', 'U', 'Y', 'V'), 16, {}, ZQ_COLOR_FORMAT_YUYV},
      {MAKEFOURCC('Y', 'V', 'Y', 'U'), 16, {}, ZQ_COLOR_FORMAT_YVYU},
      {MAKEFOURCC('U', 'Y', 'V', 'Y'), 16, {}, ZQ_COLOR_FORMAT_UYVY},
      {MAKEFOURCC('V', 'Y', 'U', 'Y'), 16, {}, ZQ_COLOR_FORMAT_VYUY},
      {MAKEFOURCC('M', 'J', 'P', 'G'), 24, {}, ZQ_COLOR_FORMAT_UNKNOWN},
  };
  for (auto& c : cases) {
    // The masks must lie directly behind the header in memory, because the function gets only a
    // header pointer and finds them there.
    struct {
      BITMAPINFOHEADER h;
      DWORD masks[3];
    } bmi{};
    bmi.h.biSize = 40;
    bmi.h.biCompression = c.compression;
    bmi.h.biBitCount = c.bits;
    memcpy(bmi.masks, c.masks, sizeof(bmi.masks));
    EXPECT_EQ(c.expected, ColorFormatFromBitmapInfo(&bmi.h)) << std::hex << c.compression << " " << c.bits;
  }
}

TEST(ParseMediaType, ReadsSizeDurationAndAspect) {
  TypeBuilder vi(false, YUY2, 16, 1920, 1080, 333667);
  VIDEO_FORMAT_INFO f;
  float aspect = 0;
  ASSERT_EQ(1, CDShowCapture::ParseMediaType(&vi.mt, &f, &aspect));
  EXPECT_EQ(1920, f.width);
  EXPECT_EQ(1080, f.height);
  EXPECT_EQ(ZQ_COLOR_FORMAT_YUYV, f.colorFormat);
  EXPECT_EQ(333667, f.frameDuration);
  EXPECT_FLOAT_EQ(1920.0f / 1080.0f, aspect);

  TypeBuilder vi2(true, MAKEFOURCC('N', 'V', '1', '2'), 12, 1440, 1080, 400000);
  vi2.Info2()->dwPictAspectRatioX = 16;
  vi2.Info2()->dwPictAspectRatioY = 9;
  ASSERT_EQ(1, CDShowCapture::ParseMediaType(&vi2.mt, &f, &aspect));
  EXPECT_FLOAT_EQ(16.0f / 9.0f, aspect) << "the picture aspect, not the bitmap's 4:3";
  // A zero denominator cannot give a ratio, so the bitmap size is used instead: 1440 / 1080, about
  // 1.33.
  vi2.Info2()->dwPictAspectRatioY = 0;
  ASSERT_EQ(1, CDShowCapture::ParseMediaType(&vi2.mt, &f, &aspect));
  EXPECT_FLOAT_EQ(1440.0f / 1080.0f, aspect);

  // Two edge values in one type: a negative height, which marks a top-down bitmap, and a duration
  // that does not fit 32 bits.
  TypeBuilder rgb(false, BI_RGB, 24, 640, -480, 0x100000000LL + 5);
  ASSERT_EQ(1, CDShowCapture::ParseMediaType(&rgb.mt, &f, &aspect));
  EXPECT_EQ(-480, f.height) << "the sign is kept";
  EXPECT_EQ(5, f.frameDuration) << "the low 32 bits";

  TypeBuilder other(false, YUY2, 16, 640, 480, 1);
  other.mt.formattype = FORMAT_MPEG2Video;
  // Filled with ones beforehand, so the zeros below prove that a refused type clears the result
  // rather than leaving old values in it.
  f = {1, 1, ZQ_COLOR_FORMAT_RG24, 1};
  EXPECT_EQ(0, CDShowCapture::ParseMediaType(&other.mt, &f, &aspect));
  EXPECT_EQ(0, f.width);
  EXPECT_EQ(0, f.colorFormat);
}

TEST(ParseMediaType, RefusesFormatBlocksShorterThanTheirHeader) {
  const DWORD masks[3] = {0xFF0000, 0xFF00, 0xFF};
  // The headers are 88 and 112 bytes long, and bit fields need 12 more. So 87 and 111 are one byte
  // short, 99 misses one byte of the 100 needed, and 116 holds only the first mask of a block that
  // needs 124.
  struct Case {
    bool info2;
    DWORD compression;
    ULONG bytes;
  } cases[] = {
      {false, YUY2, 40},
      {false, YUY2, sizeof(VIDEOINFOHEADER) - 1},
      {true, YUY2, sizeof(VIDEOINFOHEADER)},
      {true, YUY2, sizeof(VIDEOINFOHEADER2) - 1},
      {false, BI_BITFIELDS, sizeof(VIDEOINFOHEADER)},
      {false, BI_BITFIELDS, sizeof(VIDEOINFOHEADER) + 11},
      {true, BI_BITFIELDS, sizeof(VIDEOINFOHEADER2) + 4},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.info2 << " " << c.compression << " " << c.bytes);
    // Masks are always passed in, and the byte count then cuts them off partly or wholly.
    TypeBuilder t(c.info2, c.compression, 32, 640, 480, 333333, c.bytes, masks);
    VIDEO_FORMAT_INFO f;
    float aspect;
    EXPECT_EQ(0, CDShowCapture::ParseMediaType(&t.mt, &f, &aspect));
    // The colour matches what the bit-field cases would be with all their masks, so there it is
    // the length that causes the refusal.
    VIDEO_FORMAT_INFO req = {320, 240, ZQ_COLOR_FORMAT_RG32, 333333};
    EXPECT_EQ(0, CDShowCapture::ApplyFormat(&t.mt, &req));
  }
  TypeBuilder nullBlock(false, YUY2, 16, 640, 480, 1);
  // Freed by hand because the destructor can no longer reach the block once the pointer is
  // cleared. cbFormat still gives the old length, so a check of the length alone would let the
  // null through.
  CoTaskMemFree(nullBlock.mt.pbFormat);
  nullBlock.mt.pbFormat = nullptr;
  VIDEO_FORMAT_INFO f;
  EXPECT_EQ(0, CDShowCapture::ParseMediaType(&nullBlock.mt, &f, nullptr));
  // Exactly long enough is fine.
  TypeBuilder exact(true, BI_BITFIELDS, 32, 640, 480, 333333, sizeof(VIDEOINFOHEADER2) + 12, masks);
  // 112 + 12 = 124 bytes, the smallest block that holds all three masks. The aspect pointer may be
  // null when the caller does not want it.
  EXPECT_EQ(1, CDShowCapture::ParseMediaType(&exact.mt, &f, nullptr));
  EXPECT_EQ(ZQ_COLOR_FORMAT_RG32, f.colorFormat);
}

TEST(ApplyFormat, WritesSizeImageBytesAndDuration) {
  // sizeImage follows from the requested size, not the old one: 1280 * 720 * 3 / 2 = 1382400 for
  // NV12 and 1280 * 720 * 3 = 2764800 for RG24.
  struct Case {
    DWORD compression;
    WORD bits;
    _ZQ_COLOR_FORMAT color;
    DWORD sizeImage;
  } cases[] = {{MAKEFOURCC('N', 'V', '1', '2'), 12, ZQ_COLOR_FORMAT_NV12, 1382400},
               {BI_RGB, 24, ZQ_COLOR_FORMAT_RG24, 2764800}};
  for (auto& c : cases) {
    TypeBuilder t(false, c.compression, c.bits, 1920, 1080, 333333);
    VIDEO_FORMAT_INFO req = {1280, 720, c.color, 400000};
    ASSERT_EQ(1, CDShowCapture::ApplyFormat(&t.mt, &req));
    EXPECT_EQ(1280, t.Header()->biWidth);
    EXPECT_EQ(720, t.Header()->biHeight);
    EXPECT_EQ(c.sizeImage, t.Header()->biSizeImage);
    EXPECT_EQ(400000, ((VIDEOINFOHEADER*)t.mt.pbFormat)->AvgTimePerFrame);
  }
  TypeBuilder yuy(false, YUY2, 16, 1920, 1080, 333333);
  VIDEO_FORMAT_INFO wrong = {1280, 720, ZQ_COLOR_FORMAT_UYVY, 400000};
  // The colour has to agree before anything is written, since applying a format changes size and
  // timing but does not convert the type to another colour.
  EXPECT_EQ(0, CDShowCapture::ApplyFormat(&yuy.mt, &wrong));
  EXPECT_EQ(1920, yuy.Header()->biWidth) << "nothing changes";
  // A format type without a video header counts as success here, whereas ParseMediaType answers 0
  // for one.
  yuy.mt.formattype = FORMAT_DvInfo;
  EXPECT_EQ(1, CDShowCapture::ApplyFormat(&yuy.mt, &wrong)) << "other blocks are left alone";
}

// Builds lists by hand, so matching can be tested without a device. Entries own their caps and
// media type, and TearDown passes them to FreeFormatList even when a test stops early.
class FindFormatTest : public ::testing::Test {
 protected:
  void TearDown() override { CDShowCapture::FreeFormatList(list); }
  // The media type carries the largest size and the shortest interval, while the caps hold the
  // whole range. A request that differs from the type can therefore match only through the caps.
  void AddCaps(bool info2, DWORD compression, WORD bits, SIZE min, SIZE max, int gx, int gy, LONGLONG lo,
               LONGLONG hi) {
    TypeBuilder t(info2, compression, bits, max.cx, max.cy, lo);
    auto* caps = (VIDEO_STREAM_CONFIG_CAPS*)calloc(1, sizeof(VIDEO_STREAM_CONFIG_CAPS));
    caps->MinOutputSize = min;
    caps->MaxOutputSize = max;
    caps->OutputGranularityX = gx;
    caps->OutputGranularityY = gy;
    caps->MinFrameInterval = lo;
    caps->MaxFrameInterval = hi;
    list.push_back({caps, t.Detach()});
  }
  // Without caps there is no range, so only the exact size, colour and duration in the media type
  // can match.
  void AddPlain(DWORD compression, WORD bits, LONG w, LONG h, LONGLONG d) {
    TypeBuilder t(false, compression, bits, w, h, d);
    list.push_back({nullptr, t.Detach()});
  }
  MEDIA_TYPE_LIST list;
};

TEST_F(FindFormatTest, CapabilityRangesDecide) {
  AddCaps(false, YUY2, 16, {640, 480}, {1920, 1080}, 8, 8, 166833, 400000);
  // Both ends of the interval range are included: 166833 and 400000 match, 400001 does not. Sizes
  // must lie in range and on the step of 8, so 1281 and 484 fail on the step, 1088 and 632 on the
  // range. The UYVY request fails on colour alone.
  struct Case {
    VIDEO_FORMAT_INFO request;
    int index;
  } cases[] = {
      {{1280, 720, ZQ_COLOR_FORMAT_YUYV, 333667}, 0},  {{1281, 720, ZQ_COLOR_FORMAT_YUYV, 333667}, -1},
      {{1920, 1088, ZQ_COLOR_FORMAT_YUYV, 333667}, -1}, {{1280, 720, ZQ_COLOR_FORMAT_YUYV, 100000}, -1},
      {{1280, 720, ZQ_COLOR_FORMAT_YUYV, 166833}, 0},  {{1280, 720, ZQ_COLOR_FORMAT_YUYV, 400000}, 0},
      {{1280, 720, ZQ_COLOR_FORMAT_YUYV, 400001}, -1}, {{632, 480, ZQ_COLOR_FORMAT_YUYV, 333667}, -1},
      {{-8, 480, ZQ_COLOR_FORMAT_YUYV, 333667}, -1},   {{1280, 720, ZQ_COLOR_FORMAT_UYVY, 333667}, -1},
      {{640, 484, ZQ_COLOR_FORMAT_YUYV, 333667}, -1},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.index, CDShowCapture::FindFormat(list, &c.request))
        << c.request.width << "x" << c.request.height << " " << c.request.frameDuration;
  }
}

TEST_F(FindFormatTest, FirstCoveringEntryWinsAndPlainEntriesMatchExactly) {
  // 60 bytes is less than the 88 of the header, so this entry cannot be parsed. It must be passed
  // over, yet it still takes index 0 and the next entries count from 1.
  TypeBuilder broken(false, YUY2, 16, 640, 480, 333333, 60);
  list.push_back({nullptr, broken.Detach()});
  AddCaps(false, MAKEFOURCC('U', 'Y', 'V', 'Y'), 16, {320, 240}, {1920, 1080}, 0, 0, 100000, 500000);
  AddCaps(true, YUY2, 16, {320, 240}, {1920, 1080}, 0, 0, 100000, 500000);
  AddCaps(false, YUY2, 16, {320, 240}, {1920, 1080}, 0, 0, 100000, 500000);
  AddPlain(MAKEFOURCC('I', '4', '2', '0'), 12, 640, 480, 333333);
  // Entries 2 and 3 both cover this request, so the answer 2 shows that list order decides and not
  // the header type.
  VIDEO_FORMAT_INFO yuy = {1001, 333, ZQ_COLOR_FORMAT_YUYV, 200000};
  EXPECT_EQ(2, CDShowCapture::FindFormat(list, &yuy)) << "granularity 0 takes any size; VideoInfo2 listed first";
  VIDEO_FORMAT_INFO uyvy = {1001, 333, ZQ_COLOR_FORMAT_UYVY, 200000};
  EXPECT_EQ(1, CDShowCapture::FindFormat(list, &uyvy));
  VIDEO_FORMAT_INFO i420 = {640, 480, ZQ_COLOR_FORMAT_I420, 333333};
  EXPECT_EQ(4, CDShowCapture::FindFormat(list, &i420));
  // One unit off is enough to miss a plain entry, and no other entry has this colour.
  i420.frameDuration = 333334;
  EXPECT_EQ(-1, CDShowCapture::FindFormat(list, &i420));
  // The size is in neither YUYV range, as 2000 is above the largest width of 1920.
  VIDEO_FORMAT_INFO big = {2000, 480, ZQ_COLOR_FORMAT_YUYV, 200000};
  EXPECT_EQ(-1, CDShowCapture::FindFormat(list, &big));
}

// A stream configuration whose capability records are shorter than the
// record the matching reads, with entries that the list leaves out.
class ShortCapsConfig : public IAMStreamConfig {
 public:
  std::vector<const AM_MEDIA_TYPE*> types;  // NULL: GetStreamCaps fails for that index
  // Enough for only the first 16 bytes of VIDEO_STREAM_CONFIG_CAPS, well before the size and
  // interval ranges.
  int recordSize = 16;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The object lives on the test's stack, so the counts are fixed and Release never deletes it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* count, int* size) override {
    *count = (int)types.size();
    *size = recordSize;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) override {
    *mt = nullptr;
    if (!types[index]) return E_FAIL;
    // A non-zero fill makes the written bytes differ from the zeros expected beyond them. Writing
    // more than the reported size could overrun the caller's buffer.
    memset(caps, 0x7F, (size_t)recordSize);  // exactly the record it reported
    *mt = CreateMediaType(types[index]);
    return S_OK;
  }
};

TEST(BuildFormatList, KeepsVideoInfoCapabilitiesInOrderWithWholeRecords) {
  // Taken before any builder exists and compared after the inner scope has closed, so the
  // builders' own blocks are gone again by then.
  const long taskMem = ZqSimTaskMemOutstanding();
  {
    TypeBuilder yuy(false, YUY2, 16, 640, 480, 333333);
    TypeBuilder nv12(true, MAKEFOURCC('N', 'V', '1', '2'), 12, 1920, 1080, 400000);
    TypeBuilder audio(false, YUY2, 16, 640, 480, 333333);
    audio.mt.majortype = MEDIATYPE_Audio;
    TypeBuilder mpeg(false, YUY2, 16, 640, 480, 333333);
    mpeg.mt.formattype = FORMAT_MPEG2Video;
    ShortCapsConfig config;
    // Wrong major type, good, failing index, wrong format type, good: positions 1 and 4 survive
    // and become entries 0 and 1.
    config.types = {&audio.mt, &yuy.mt, nullptr, &mpeg.mt, &nv12.mt};
    MEDIA_TYPE_LIST list;
    ASSERT_EQ(1, CDShowCapture::BuildFormatList(&config, nullptr, list));
    ASSERT_EQ(2u, list.size());
    VIDEO_FORMAT_INFO f;
    ASSERT_EQ(1, CDShowCapture::ParseMediaType(list[0].pMediaType, &f, nullptr));
    EXPECT_EQ(ZQ_COLOR_FORMAT_YUYV, f.colorFormat);
    ASSERT_EQ(1, CDShowCapture::ParseMediaType(list[1].pMediaType, &f, nullptr));
    EXPECT_EQ(ZQ_COLOR_FORMAT_NV12, f.colorFormat);
    // The ranges lie past the 16 bytes the device wrote: they read as zero,
    // from a block of the whole record, and cover nothing.
    EXPECT_EQ(0, list[0].pCaps->MaxOutputSize.cx);
    EXPECT_EQ(0, list[1].pCaps->MaxFrameInterval);
    // Equal to the media type of entry 0 in every field. It still fails because caps are present,
    // and then their zero ranges decide instead of the exact comparison.
    VIDEO_FORMAT_INFO request = {640, 480, ZQ_COLOR_FORMAT_YUYV, 333333};
    EXPECT_EQ(-1, CDShowCapture::FindFormat(list, &request));
    CDShowCapture::FreeFormatList(list);
    EXPECT_TRUE(list.empty());
  }
  EXPECT_EQ(taskMem, ZqSimTaskMemOutstanding()) << "the media types left out are freed too";
}

// Memory running out while the list grows ends the gathering like a failed
// caps allocation: the entries so far stay whole, the one in hand is freed,
// and nothing escapes.
TEST(BuildFormatList, AllocationFailureKeepsWholeEntriesAndLeaksNothing) {
  TypeBuilder yuy(false, YUY2, 16, 640, 480, 333333);
  TypeBuilder nv12(true, MAKEFOURCC('N', 'V', '1', '2'), 12, 1920, 1080, 400000);
  TypeBuilder audio(false, YUY2, 16, 640, 480, 333333);
  audio.mt.majortype = MEDIATYPE_Audio;
  ShortCapsConfig config;
  config.types = {&yuy.mt, &audio.mt, &nv12.mt, &yuy.mt};
  // The builders stay alive through the whole loop, so the baseline includes their blocks and
  // every round must come back to exactly this count.
  const long withTypes = ZqSimTaskMemOutstanding();
  bool completed = false, cut = false;
  for (int skip = 0; !completed && skip < 1000; ++skip) {
    MEDIA_TYPE_LIST list;
    captest::FailAllocationAfter(skip);
    const int result = CDShowCapture::BuildFormatList(&config, nullptr, list);
    completed = !captest::StopFailingAllocations();
    // A shortened list still counts as success; only an empty one answers 0.
    EXPECT_EQ(list.empty() ? 0 : 1, result);
    EXPECT_LE(list.size(), 3u);
    // Remembers whether any failure really shortened the list; without one, the sweep would not
    // have tested the early end.
    cut = cut || list.size() < 3;
    // Entry i must match position i, so only a cut at the end is allowed. If NV12 were dropped
    // from the middle, a YUYV would stand at index 1 and fail. The audio type never appears.
    const _ZQ_COLOR_FORMAT order[] = {ZQ_COLOR_FORMAT_YUYV, ZQ_COLOR_FORMAT_NV12, ZQ_COLOR_FORMAT_YUYV};
    for (size_t i = 0; i < list.size() && i < 3; ++i) {
      VIDEO_FORMAT_INFO f;
      ASSERT_NE(nullptr, list[i].pCaps);
      ASSERT_EQ(1, CDShowCapture::ParseMediaType(list[i].pMediaType, &f, nullptr)) << skip;
      EXPECT_EQ(order[i], f.colorFormat) << "failure at allocation " << skip;
    }
    if (completed) {
      EXPECT_EQ(3u, list.size());
    }
    // Releasing the kept entries first means that any surplus in the count is a block that the
    // interrupted call lost.
    CDShowCapture::FreeFormatList(list);
    EXPECT_EQ(withTypes, ZqSimTaskMemOutstanding()) << "failure at allocation " << skip;
  }
  EXPECT_TRUE(completed);
  EXPECT_TRUE(cut);
}

}  // namespace
