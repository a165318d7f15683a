// The encoder library's smaller parts on their own: frame copies, rate
// ratios, feature checks, the plug-in table, bitstream buffers, the
// allocators and the task pool.
#include <gtest/gtest.h>
#include <string.h>

#include "EncTaskPool.h"
#include "common/sample_utils.h"
#include "encoder_test_util.h"
#include "sysmem_allocator.h"

namespace {

// Each test calls one small part of the encoder library directly and checks its status codes
// together with the bytes or fields it leaves behind. The sample utilities are given hand-built
// surfaces and bitstreams. The system memory allocators are taken through allocate, lock, unlock
// and free. The task pool and its tasks run without a real encoder: a made-up session and
// hand-filled bitstreams stand in for one, and KeyRecorder collects what is delivered.
TEST(SampleUtils, FrameRateRatios) {
  // Three outcomes are covered. A rate very near a whole number snaps to it (25.00004 gives 25/1),
  // one near an NTSC rate becomes n/1001 (10000000/333667 is about 29.97, so 30000/1001), and the
  // rest are scaled by 10000 without reducing the fraction (12.345 gives 123450/10000, 0.005 gives
  // 50/10000).
  const struct {
    double rate;
    mfxU32 n, d;
  } cases[] = {{30.0, 30, 1},          {29.97, 30000, 1001},     {12.345, 123450, 10000},
               {25.00004, 25, 1},      {10000000.0 / 333667, 30000, 1001}, {59.94, 60000, 1001},
               {0.005, 50, 10000}};
  for (const auto& c : cases) {
    mfxU32 n = 0, d = 0;
    ASSERT_EQ(MFX_ERR_NONE, FrameRateToRatio(c.rate, &n, &d));
    EXPECT_EQ(c.n, n) << c.rate;
    EXPECT_EQ(c.d, d) << c.rate;
  }
  mfxU32 n;
  EXPECT_EQ(MFX_ERR_NULL_PTR, FrameRateToRatio(30, &n, nullptr));
}

TEST(SampleUtils, ApiFeaturesByVersion) {
  mfxVersion v17;
  v17.Major = 1;
  v17.Minor = 7;
  EXPECT_TRUE(CheckApiFeature(v17, MSDK_FEATURE_LOOK_AHEAD));
  EXPECT_FALSE(CheckApiFeature(v17, MSDK_FEATURE_PLUGIN_API));
  EXPECT_TRUE(CheckApiFeature(v17, MSDK_FEATURE_NONE));
  // A feature code the check doesn't know counts as missing, not as present.
  EXPECT_FALSE(CheckApiFeature(v17, 99));
  mfxVersion v20;
  v20.Major = 2;
  v20.Minor = 0;
  // A higher major version doesn't imply the features of 1.x: under 2.0 even codes that 1.7
  // supports are refused.
  for (int f = 0; f <= 7; ++f) EXPECT_FALSE(CheckApiFeature(v20, f)) << f;
}

TEST(SampleUtils, PluginTableLookups) {
  // The key is direction, implementation and codec together. Changing only the codec to AVC or
  // only the implementation to hardware finds nothing, and decoding HEVC leads to a different UID.
  const mfxPluginUID* hevcEncode = FindPluginId(MSDK_VENCODE | MSDK_IMPL_SW, MFX_CODEC_HEVC);
  ASSERT_NE(nullptr, hevcEncode);
  // Checking the first and the last of the 16 bytes also catches a UID that is shifted or cut
  // short.
  EXPECT_EQ(0x2f, hevcEncode->Data[0]);
  EXPECT_EQ(0xf7, hevcEncode->Data[15]);
  EXPECT_EQ(nullptr, FindPluginId(MSDK_VENCODE | MSDK_IMPL_SW, MFX_CODEC_AVC));
  EXPECT_EQ(nullptr, FindPluginId(MSDK_VENCODE | MSDK_IMPL_HW, MFX_CODEC_HEVC));
  const mfxPluginUID* hevcDecode = FindPluginId(MSDK_VDECODE | MSDK_IMPL_SW, MFX_CODEC_HEVC);
  ASSERT_NE(nullptr, hevcDecode);
  EXPECT_EQ(0x15, hevcDecode->Data[0]);
  EXPECT_STREQ("Intel (R) Media SDK plugin for HEVC ENCODE", FindPluginName(hevcEncode));
  EXPECT_EQ(10, kPluginTableRows);
}

TEST(SampleUtils, Rgb4CopyTurnsBottomUpRowsAndTouchesNothingElse) {
  // Rows A then B of 2 pixels; the surface has a spare row on each side.
  const mfxU8 frame[16] = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18};
  // Four rows of 8 bytes. Data.B points at the second one, so the first and the fourth are guard
  // rows that must keep their 0xEE.
  mfxU8 memory[4 * 8];
  memset(memory, 0xEE, sizeof(memory));
  mfxFrameSurface1 s{};
  s.Data.B = memory + 8;
  s.Data.Pitch = 8;
  ASSERT_EQ(MFX_ERR_NONE, LoadFrameRGB4(frame, &s, 2, 2));
  // The picture's second row (11 to 18) must land in the surface's first row, and its first row (1
  // to 8) below it.
  EXPECT_EQ(0, memcmp(memory + 8, frame + 8, 8));
  EXPECT_EQ(0, memcmp(memory + 16, frame, 8));
  // The outer two indexes are the ends of the buffer, the inner two are the bytes directly before
  // and after the copied 16.
  for (int i : {0, 7, 24, 31}) EXPECT_EQ(0xEE, memory[i]) << i;
  EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, LoadFrameRGB4(nullptr, &s, 2, 2));
}

TEST(SampleUtils, Nv12CopyFillsTheCropRowsOnly) {
  const int w = 64, h = 36, frameH = 48;  // crop 64x36 in a 64x48 frame
  std::vector<mfxU8> memory(w * frameH * 3 / 2, 0xEE);
  // The source is packed to the crop size, 64 * 36 * 3 / 2 = 3456 bytes, while the surface keeps
  // room for 48 luma rows.
  std::vector<mfxU8> frame(w * h * 3 / 2, 0x11);
  mfxFrameSurface1 s{};
  s.Info.Width = w;
  s.Info.Height = frameH;
  s.Info.CropW = w;
  s.Info.CropH = h;
  s.Data.Y = memory.data();
  // The chroma plane starts after the full frame height, at 64 * 48 = 3072, not after the 36
  // cropped rows.
  s.Data.UV = memory.data() + w * frameH;
  s.Data.Pitch = w;
  ASSERT_EQ(MFX_ERR_NONE, LoadFrameNV12(frame.data(), &s));
  // Luma fills bytes 0 to 2303 and must stop there. Chroma has half as many rows, 18 * 64 = 1152
  // bytes, so it ends at 3072 + 1151 = 4223 and byte 4224 is untouched.
  EXPECT_EQ(0x11, memory[w * h - 1]);
  EXPECT_EQ(0xEE, memory[w * h]);
  EXPECT_EQ(0x11, memory[w * frameH + w * h / 2 - 1]);
  EXPECT_EQ(0xEE, memory[w * frameH + w * h / 2]);
  EXPECT_EQ(MFX_ERR_NULL_PTR, LoadFrameNV12(frame.data(), nullptr));
}

TEST(SampleUtils, BitstreamBuffersGrowKeepingTheirData) {
  mfxBitstream bs{};
  EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, AllocBitstreamBuffer(&bs, 0));
  ASSERT_EQ(MFX_ERR_NONE, AllocBitstreamBuffer(&bs, 16));
  memcpy(bs.Data, "0123456789abcdef", 16);
  // Marks "456789" as the pending data, with four used bytes in front of it.
  bs.DataOffset = 4;
  bs.DataLength = 6;
  // Growing to the present size is refused; the new size has to be larger.
  EXPECT_EQ(MFX_ERR_UNSUPPORTED, GrowBitstreamBuffer(&bs, 16));
  ASSERT_EQ(MFX_ERR_NONE, GrowBitstreamBuffer(&bs, 64));
  // Growing also moves the pending bytes to the front, so the offset returns to 0 and "456789" is
  // found at the start of Data.
  EXPECT_EQ(0u, bs.DataOffset);
  EXPECT_EQ(64u, bs.MaxLength);
  EXPECT_EQ(0, memcmp(bs.Data, "456789", 6));
  FreeBitstreamBuffer(&bs);
  EXPECT_EQ(nullptr, bs.Data);
  EXPECT_EQ(MFX_ERR_NULL_PTR, GrowBitstreamBuffer(nullptr, 8));
}

TEST(SampleUtils, FreeSurfaceSearch) {
  mfxFrameSurface1 s[3]{};
  // A surface counts as free only while Locked is 0. It is a counter, so 2 means in use just as 1
  // does.
  s[0].Data.Locked = 1;
  EXPECT_EQ(1, FindFreeSurface(s, 3));
  s[1].Data.Locked = 2;
  s[2].Data.Locked = 1;
  EXPECT_EQ(MSDK_INVALID_SURF_IDX, FindFreeSurface(s, 3));
  // A null array gives the same index as a full one, so callers have a single value to test for.
  EXPECT_EQ(MSDK_INVALID_SURF_IDX, FindFreeSurface(nullptr, 3));
}

// The flags of a request the allocator accepts; the refusal test below leaves one out or swaps one
// at a time.
const mfxU16 kEncodeSystem = MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_SYSTEM_MEMORY | MFX_MEMTYPE_EXTERNAL_FRAME;

TEST(SysMemAllocator, Nv12FramesAlignedTo32WithPlanesWhereTheLayoutSays) {
  SysMemFrameAllocator allocator;
  ASSERT_EQ(MFX_ERR_NONE, allocator.Init(nullptr));
  mfxFrameAllocRequest r = enctest::Request(MFX_FOURCC_NV12, 1920, 1080, 2, kEncodeSystem);
  mfxFrameAllocResponse response{};
  ASSERT_EQ(MFX_ERR_NONE, allocator.Alloc(&r, &response));
  ASSERT_EQ(2, response.NumFrameActual);
  // The memory id is read here as the buffer's own header: a tag in the first word, the size in
  // the second.
  const mfxU32* head = static_cast<const mfxU32*>(response.mids[0]);
  EXPECT_EQ(MFX_MAKEFOURCC('B', 'U', 'F', 'F'), head[0]);
  // The height 1080 is rounded up to 1088, the next multiple of 32, while 1920 already is one.
  // That makes 3133440 bytes of NV12 plus 96 in front of the planes.
  EXPECT_EQ(1920u * 1088 * 3 / 2 + 96, head[1]);
  mfxFrameData d{};
  ASSERT_EQ(MFX_ERR_NONE, allocator.Lock(response.mids[0], &d));
  EXPECT_EQ(1920, d.Pitch);
  EXPECT_EQ(d.Y + 1920 * 1088, d.UV);
  // 96 is itself a multiple of 32, so the luma plane is aligned whenever the address 96 bytes
  // before it is.
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(d.Y - 96) % 32);
  d.Y[1920 * 1088 * 3 / 2 - 1] = 1;  // the last byte of the frame is ours
  ASSERT_EQ(MFX_ERR_NONE, allocator.Unlock(response.mids[0], &d));
  // Unlock clears the plane pointers and the pitch, so the frame data can't be used again without
  // another Lock.
  EXPECT_EQ(nullptr, d.Y);
  EXPECT_EQ(0, d.Pitch);
  EXPECT_EQ(MFX_ERR_UNSUPPORTED, allocator.GetHandle(response.mids[0], nullptr));
  EXPECT_EQ(MFX_ERR_NONE, allocator.Free(&response));
  EXPECT_EQ(MFX_ERR_INVALID_HANDLE, allocator.Free(&response)) << "twice";
}

TEST(SysMemAllocator, RequestsItCannotServeAreRefused) {
  SysMemFrameAllocator allocator;
  ASSERT_EQ(MFX_ERR_NONE, allocator.Init(nullptr));
  mfxFrameAllocResponse response{};
  mfxFrameAllocRequest none = enctest::Request(MFX_FOURCC_NV12, 64, 64, 0, kEncodeSystem);
  EXPECT_EQ(MFX_ERR_MEMORY_ALLOC, allocator.Alloc(&none, &response));
  // System memory alone isn't enough: the request must also say which component the frames are
  // for.
  mfxFrameAllocRequest noSource = enctest::Request(MFX_FOURCC_NV12, 64, 64, 1, MFX_MEMTYPE_SYSTEM_MEMORY);
  EXPECT_EQ(MFX_ERR_UNSUPPORTED, allocator.Alloc(&noSource, &response));
  mfxFrameAllocRequest video = enctest::Request(MFX_FOURCC_NV12, 64, 64, 1, MFX_MEMTYPE_FROM_ENCODE | 0x10);
  EXPECT_EQ(MFX_ERR_UNSUPPORTED, allocator.Alloc(&video, &response));
  mfxFrameAllocRequest layout = enctest::Request(MFX_FOURCC_P210, 64, 64, 1, kEncodeSystem);
  EXPECT_EQ(MFX_ERR_UNSUPPORTED, allocator.Alloc(&layout, &response));
  EXPECT_EQ(MFX_ERR_INVALID_HANDLE, allocator.Free(nullptr));
  // Init takes null, but refuses a parameter object of a class other than the one it expects.
  class OtherParams : public mfxAllocatorParams {} other;
  SysMemFrameAllocator second;
  EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, second.Init(&other));
}

TEST(SysMemAllocator, BufferHeadsThatAreNotOursAreRefused) {
  SysMemBufferAllocator buffers;
  mfxMemId mid = nullptr;
  EXPECT_EQ(MFX_ERR_UNSUPPORTED, buffers.Alloc(16, MFX_MEMTYPE_FROM_ENCODE, &mid));
  ASSERT_EQ(MFX_ERR_NONE, buffers.Alloc(16, MFX_MEMTYPE_SYSTEM_MEMORY, &mid));
  mfxU8* p = nullptr;
  ASSERT_EQ(MFX_ERR_NONE, buffers.Lock(mid, &p));
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 32);
  // The header is recognised by its tag. This block is aligned and large enough to be read as a
  // header, so it is the wrong tag that gets it refused.
  alignas(8) mfxU8 foreign[64] = {'N', 'O', 'P', 'E'};
  EXPECT_EQ(MFX_ERR_INVALID_HANDLE, buffers.Lock(foreign, &p));
  EXPECT_EQ(MFX_ERR_INVALID_HANDLE, buffers.Unlock(foreign));
  EXPECT_EQ(MFX_ERR_INVALID_HANDLE, buffers.Free(foreign));
  EXPECT_EQ(MFX_ERR_INVALID_HANDLE, buffers.Lock(nullptr, &p));
  // A valid id with no place for the pointer is a different error from a bad id, and the buffer
  // can still be freed afterwards.
  EXPECT_EQ(MFX_ERR_NULL_PTR, buffers.Lock(mid, nullptr));
  EXPECT_EQ(MFX_ERR_NONE, buffers.Free(mid));
  // Through the C table too, as the MFX library reaches it.
  mfxBufferAllocator* table = &buffers;
  EXPECT_EQ(MFX_ERR_INVALID_HANDLE, table->Free(table->pthis, foreign));
}

// Keeps what each delivery reported in four parallel vectors, where index i belongs to the i-th
// callback. The frame bytes are ignored. It reads info without a null check, so it suits only
// deliveries that pass one.
class KeyRecorder : public IMfxEncoderCallback {
 public:
  int OnEncodedFrame(const BYTE*, int length, const ENCODED_FRAME_INFO* info, int infoSize, int userValue) override {
    keys.push_back(info->keyFrame);
    lengths.push_back(length);
    sizes.push_back(infoSize);
    values.push_back(userValue);
    return 0;
  }
  std::vector<int> keys, lengths, sizes, values;
};

TEST(TaskPool, InitRefusesEmptyPoolsAndClosedPoolsHaveNoTasks) {
  CEncTaskPool pool;
  KeyRecorder cb;
  // Init only needs a session that isn't null. No frame is submitted in this test, so there is no
  // operation to wait for on it.
  const mfxSession fake = reinterpret_cast<mfxSession>(&cb);
  EXPECT_EQ(MFX_ERR_NULL_PTR, pool.Init(nullptr, &cb, 0, 8, 1024));
  EXPECT_EQ(MFX_ERR_UNDEFINED_BEHAVIOR, pool.Init(fake, &cb, 0, 0, 1024));
  EXPECT_EQ(MFX_ERR_UNDEFINED_BEHAVIOR, pool.Init(fake, &cb, 0, 8, 0));
  EncodeTask* task = nullptr;
  // The refused Init calls leave the pool closed, so it has no task to hand out until one
  // succeeds.
  EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, pool.FindFreeTask(&task));
  ASSERT_EQ(MFX_ERR_NONE, pool.Init(fake, &cb, 0, 2, 1024));
  EXPECT_EQ(MFX_ERR_NONE, pool.FindFreeTask(&task));
  EXPECT_EQ(MFX_ERR_NULL_PTR, pool.FindFreeTask(nullptr));
  // With no task in flight the pool reports this instead of waiting.
  EXPECT_EQ(MFX_ERR_NOT_FOUND, pool.SyncFirstTask()) << "nothing busy";
  pool.Close();
  EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, pool.FindFreeTask(&task));
}

TEST(TaskPool, DeliveryMarksIAndIdrFramesAsKeysOnly) {
  KeyRecorder cb;
  const struct {
    mfxU16 type;
    int key;
  } cases[] = {{MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF, 0},
               {MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR, 1},
               {MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF, 1},
               {MFX_FRAMETYPE_B, 0}};
  for (const auto& c : cases) {
    EncodeTask task;
    // A new task each round, with its own 64-byte buffer and the user value 7, which must come
    // back in the callback.
    ASSERT_EQ(MFX_ERR_NONE, task.Init(64, &cb, 7));
    task.mfxBS.FrameType = c.type;
    // The offset and the length differ so that the reported length can be told apart: it must be
    // DataLength, 10, not 12 with the offset added.
    task.mfxBS.DataOffset = 2;
    task.mfxBS.DataLength = 10;
    ASSERT_EQ(MFX_ERR_NONE, task.Deliver());
    task.Close();
  }
  EXPECT_EQ((std::vector<int>{0, 1, 1, 0}), cb.keys);
  EXPECT_EQ((std::vector<int>{10, 10, 10, 10}), cb.lengths);
  EXPECT_EQ((std::vector<int>{32, 32, 32, 32}), cb.sizes);
  EXPECT_EQ((std::vector<int>{7, 7, 7, 7}), cb.values);
  // A task that was never initialised has no callback to deliver to, so Deliver reports an error.
  EncodeTask orphan;
  EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, orphan.Deliver());
}

}  // namespace
