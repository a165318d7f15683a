// Shared pieces of the AVI writer tests: a temporary folder, the formats of
// a raw video and a PCM stream, a recording loop and the external readers.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AVIOutputFile.h"
#include "riff_walker.h"
#include "support/files.h"
#include "support/tools.h"
#include "zs/system/text.h"
#include "zqsim/files.h"

using zqtest::Numbers;
using zqtest::RunTool;
using zqtest::ToolResult;

class AviTest : public zqtest::WithTempDir<> {
 protected:
  AviTest() : WithTempDir("avi") {}
  void TearDown() override {
    ZqSimFilesClearFaults();
    ZqSimFilesClearVolumes();
    WithTempDir::TearDown();
  }
  ZSStringW WFile(const char* name) const { return ZSTextUTF8ToWide((dir_ + "\\" + name).c_str(), -1); }

  // 24-bit RGB (uncompressed) or YUY2 raw video, and 16-bit PCM.
  static void SetVideo(IMediaWriterStream* s, int w, int h, bool yuy2, uint32_t rate, uint32_t scale) {
    BITMAPINFOHEADER bi = {};
    bi.biSize = sizeof(bi);
    bi.biWidth = w;
    bi.biHeight = h;
    bi.biPlanes = 1;
    bi.biBitCount = yuy2 ? 16 : 24;
    bi.biCompression = yuy2 ? MAKEFOURCC('Y', 'U', 'Y', '2') : BI_RGB;
    bi.biSizeImage = (DWORD)(w * h * (yuy2 ? 2 : 3));
    s->SetFormat(&bi, sizeof(bi));
    AVIStreamHeader sh = {};
    sh.fccType = MAKEFOURCC('v', 'i', 'd', 's');
    sh.fccHandler = yuy2 ? bi.biCompression : 0;
    sh.dwScale = scale;
    sh.dwRate = rate;
    sh.dwSuggestedBufferSize = 12345;  // SetHeader clears it
    sh.dwLength = 500;
    sh.rcFrame.right = (SHORT)w;
    sh.rcFrame.bottom = (SHORT)h;
    s->SetHeader(sh);
  }
  static void SetAudio(IMediaWriterStream* s, uint32_t rate, int channels) {
    WAVEFORMATEX wf = {};
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.nChannels = (WORD)channels;
    wf.nSamplesPerSec = rate;
    wf.wBitsPerSample = 16;
    wf.nBlockAlign = (WORD)(2 * channels);
    wf.nAvgBytesPerSec = rate * wf.nBlockAlign;
    s->SetFormat(&wf, sizeof(wf));
    AVIStreamHeader sh = {};
    sh.fccType = MAKEFOURCC('a', 'u', 'd', 's');
    sh.dwScale = wf.nBlockAlign;
    sh.dwRate = wf.nAvgBytesPerSec;
    sh.dwSampleSize = wf.nBlockAlign;
    s->SetHeader(sh);
  }
};

// Checks that every idx1 entry and every standard index entry points at a
// whole media chunk of its stream with the indexed size.
inline void ExpectIndexesPointAtChunks(const RiffFile& f) {
  ASSERT_EQ("", f.error);
  ASSERT_FALSE(f.blocks.empty());
  std::map<uint64_t, RiffChunk> chunks;
  for (auto& b : f.blocks)
    for (auto& c : b.media) chunks[c.pos] = c;
  uint64_t moviData = f.blocks[0].moviPos + 8;
  for (auto& e : f.idx1) {
    auto it = chunks.find(moviData + e.offset);
    ASSERT_NE(chunks.end(), it) << "idx1 entry at offset " << e.offset << " points at no chunk";
    EXPECT_EQ(e.ckid, it->second.fcc);
    EXPECT_EQ(e.size, it->second.size);
  }
  for (auto& b : f.blocks)
    for (auto& ix : b.stdIndexes)
      for (auto& e : ix.entries) {
        auto it = chunks.find(ix.baseOffset + e.first - 8);
        ASSERT_NE(chunks.end(), it) << "standard index entry points at no chunk";
        EXPECT_EQ(ix.chunkId, it->second.fcc);
        EXPECT_EQ(e.second & 0x7FFFFFFFu, it->second.size);
      }
}
