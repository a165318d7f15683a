// Utility layer of the encoder library: frame copies into encode surfaces,
// frame-rate ratios, free-surface search, bitstream buffers, API feature
// checks and the table of known codec plug-ins.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <mfx/mfxplugin.h>
#include <mfx/mfxvideo.h>

// Every error on an error path goes to standard output with its source and
// line, the way the pipeline has always reported them.
#define MSDK_PRINT_RET_MSG(status, file) \
  printf("\nReturn on error: error code %d,\t%s\t%d\n\n", static_cast<int>(status), file, __LINE__)

// Features whose API version CheckApiFeature knows.
enum MsdkApiFeature {
  MSDK_FEATURE_NONE = 0,
  MSDK_FEATURE_MVC = 1,
  MSDK_FEATURE_JPEG_DECODE = 2,
  MSDK_FEATURE_LOW_LATENCY = 3,
  MSDK_FEATURE_MVC_VIEWOUTPUT = 4,
  MSDK_FEATURE_JPEG_ENCODE = 5,
  MSDK_FEATURE_LOOK_AHEAD = 6,
  MSDK_FEATURE_PLUGIN_API = 7,
};

// Plug-in types of the codec plug-in table.
const mfxU32 MSDK_VDECODE = 0x0001;
const mfxU32 MSDK_VENCODE = 0x0002;
const mfxU32 MSDK_IMPL_SW = 0x0100;
const mfxU32 MSDK_IMPL_HW = 0x0200;

struct msdkPluginDesc {
  mfxU32 type;
  mfxU32 codecId;
  mfxPluginUID uid;
  char path[1024];
  const char* name;
};
const int kPluginTableRows = 10;
extern const msdkPluginDesc g_msdkPlugins[kPluginTableRows];

// Copies of one tightly packed frame into a surface. The byte count is the
// caller's to check (the pipeline does, against the layout's size).
mfxStatus LoadFrameNV12(const mfxU8* frame, mfxFrameSurface1* surface);
mfxStatus LoadFrameYV12(const mfxU8* frame, mfxFrameSurface1* surface);
mfxStatus LoadFrameRGB4(const mfxU8* frame, mfxFrameSurface1* surface, int width, int height);
mfxStatus LoadFrameYUY2(const mfxU8* frame, mfxFrameSurface1* surface, int width, int height);

mfxStatus FrameRateToRatio(double rate, mfxU32* numerator, mfxU32* denominator);

mfxU16 FindFreeSurface(mfxFrameSurface1* surfaces, mfxU16 count);
mfxU16 WaitFreeSurface(mfxFrameSurface1* surfaces, mfxU16 count);
const mfxU16 MSDK_INVALID_SURF_IDX = 0xFFFF;

mfxStatus AllocBitstreamBuffer(mfxBitstream* bitstream, mfxU32 size);
mfxStatus GrowBitstreamBuffer(mfxBitstream* bitstream, mfxU32 size);
void FreeBitstreamBuffer(mfxBitstream* bitstream);

bool CheckApiFeature(mfxVersion version, int feature);

const mfxPluginUID* FindPluginId(mfxU32 type, mfxU32 codecId);
const char* FindPluginName(const mfxPluginUID* uid);
mfxStatus LoadPlugin(mfxSession session, const mfxPluginUID* uid);

// Bytes of one tightly packed frame in a surface layout, 0 for a layout the
// copies do not know.
uint64_t FrameBytes(mfxU32 fourcc, int width, int height);
