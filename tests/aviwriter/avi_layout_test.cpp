// The AVI layout of a file that stays in its first RIFF block, checked with
// our own walker and read by the independent tools.
#include <numeric>

#include "avi_fixture.h"
#include "zqsim/debuglog.h"

namespace {

uint32_t U32(const std::vector<uint8_t>& v, size_t off) {
  uint32_t x;
  memcpy(&x, v.data() + off, 4);
  return x;
}

TEST_F(AviTest, RecorderLayoutIsReadExactlyByTheTools) {
  std::unique_ptr<IAVIMediaWriter> w(CreateAVIOutputFile());
  ASSERT_TRUE(w);
  EXPECT_EQ(w.get(), w->GetInterface(0x6D6F7574));
  EXPECT_EQ(nullptr, w->GetInterface(0x12345678));
  w->LimitFirstRIFF();
  w->SetCaptureMode(true);
  IMediaWriterStream* video = w->CreateVideoStream();
  IMediaWriterStream* audio = w->CreateAudioStream();
  EXPECT_EQ(video, w->GetVideoStream());
  EXPECT_EQ(audio, w->GetAudioStream());
  SetVideo(video, 64, 48, false, 30000, 1001);
  // Both fields describe written data, so they are zero until the first Write.
  EXPECT_EQ(0u, video->GetHeader()->dwLength);
  EXPECT_EQ(0u, video->GetHeader()->dwSuggestedBufferSize);
  SetAudio(audio, 48000, 2);
  std::string path = File("rec.avi");
  w->SetSegmentHint(false, path.c_str(), 261);
  ASSERT_TRUE(w->Open(WFile("rec.avi").c_str()));

  std::vector<uint8_t> frame(64 * 48 * 3), block(1920);
  int frames = 0;
  // Each audio block is 480 samples, 10 ms, so the loop records one second. Video goes in at steps
  // 0, 3 and 6 of every ten, which gives 30 frames. Audio is written first in each step, so the
  // file's first chunk is audio and its second is video.
  for (int i = 0; i < 100; ++i) {
    for (size_t k = 0; k < block.size(); ++k) block[k] = (uint8_t)(i + k);
    audio->Write(AVIIF_KEYFRAME, block.data(), (uint32_t)block.size(), 480);
    if (i % 10 == 0 || i % 10 == 3 || i % 10 == 6) {
      memset(frame.data(), frames * 8, frame.size());
      video->Write(AVIIF_KEYFRAME, frame.data(), (uint32_t)frame.size(), 1);
      ++frames;
    }
  }
  ASSERT_EQ(30, frames);
  // Cleared just before Finalize, so that the message found afterwards can only come from this
  // call.
  zqsim::DebugLogClear();
  w->Finalize();
  EXPECT_NE(std::string::npos, zqsim::DebugLogText().find("AVIOutputFile: Finalize was successful.\n"));
  w.reset();

  RiffFile f = WalkRiff(path);
  ASSERT_EQ("", f.error);
  ASSERT_EQ(1u, f.blocks.size());
  EXPECT_EQ(f.fileSize, f.blocks[0].size + 8ull);
  EXPECT_EQ(10240u, f.blocks[0].moviPos);
  // 100 audio chunks and 30 video chunks, with no padding chunk among them.
  EXPECT_EQ(130u, f.blocks[0].media.size());
  EXPECT_EQ(130u, f.idx1.size());
  for (auto& e : f.idx1) EXPECT_EQ((uint32_t)AVIIF_KEYFRAME, e.flags);
  EXPECT_EQ(MakeFcc("00db"), f.idx1[1].ckid);
  EXPECT_EQ(MakeFcc("01wb"), f.idx1[0].ckid);
  ExpectIndexesPointAtChunks(f);

  // Stops the test here if the header is short, since the U32 reads below go up to offset 36
  // unchecked.
  ASSERT_EQ(56u, f.avih.size());
  // 1001 * 1000000 / 30000 is 33366.67, and the header holds it truncated, not rounded.
  EXPECT_EQ(33366u, U32(f.avih, 0));       // microseconds per frame
  EXPECT_EQ(0x10110u, U32(f.avih, 12));    // index, interleaved, capture file
  EXPECT_EQ(30u, U32(f.avih, 16));         // frames of the first block
  EXPECT_EQ(2u, U32(f.avih, 24));
  EXPECT_EQ(64u, U32(f.avih, 32));
  EXPECT_EQ(48u, U32(f.avih, 36));
  // Average bytes per frame over the whole file, headers included, times the frame rate. Unlike
  // the frame time above, this value is rounded to nearest.
  double expectedRate = 30000.0 * ((double)f.fileSize / 30) / 1001;
  EXPECT_EQ((uint32_t)(expectedRate + 0.5), U32(f.avih, 4));
  ASSERT_EQ(2u, f.strh.size());
  EXPECT_EQ(30u, U32(f.strh[0], 32));       // dwLength
  EXPECT_EQ(9216u, U32(f.strh[0], 36));     // dwSuggestedBufferSize
  // Audio length counts samples, not chunks: 100 * 480 = 48000.
  EXPECT_EQ(48000u, U32(f.strh[1], 32));
  EXPECT_EQ(1920u, U32(f.strh[1], 36));
  // A file that never left its first block keeps zero placeholders.
  ASSERT_EQ(2u, f.strlThird.size());
  for (auto& c : f.strlThird) {
    EXPECT_EQ(MakeFcc("JUNK"), c.fcc);
    // 4120 is 24 + 16 * 256, the size of a super index with 256 entries, so the placeholder could
    // be replaced by one without moving anything after it.
    EXPECT_EQ(4120u, c.size);
    auto bytes = ReadBytes(path, c.pos + 8, c.size);
    // The bytes are unsigned, so a sum of zero means that each of them is zero.
    EXPECT_EQ(0, std::accumulate(bytes.begin(), bytes.end(), 0));
  }
  EXPECT_TRUE(f.hasOdml);
  EXPECT_EQ(30u, f.dmlhTotalFrames);
  // One leading byte plus 260 bytes for the path. The leading byte is 1 here, where SetSegmentHint
  // was given false, and the path starts at byte 1 and ends at its null.
  ASSERT_EQ(261u, f.segm.size());
  EXPECT_EQ(1, f.segm[0]);
  EXPECT_EQ(path, std::string((const char*)&f.segm[1]));

  ToolResult probe = RunTool("ffprobe -v error '" + path + "'");
  EXPECT_EQ(0, probe.status);
  EXPECT_EQ("", probe.err);
  ToolResult decode = RunTool("ffmpeg -nostdin -v error -xerror -i '" + path + "' -f null -");
  EXPECT_EQ(0, decode.status);
  EXPECT_EQ("", decode.err);
  ToolResult streams = RunTool(
      "ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,channels -of compact '" + path + "'");
  EXPECT_NE(std::string::npos, streams.out.find("codec_name=rawvideo|width=64|height=48"));
  EXPECT_NE(std::string::npos, streams.out.find("codec_name=pcm_s16le|sample_rate=48000|channels=2"));
  ToolResult count = RunTool("ffprobe -v error -count_frames -show_entries stream=nb_read_frames "
                             "-of csv=p=0 '" + path + "'");
  EXPECT_EQ((std::vector<long long>{30, 100}), Numbers(count.out));  // frames, audio chunks
  ToolResult samples = RunTool("ffprobe -v error -select_streams a -show_entries frame=nb_samples -of csv=p=0 '" +
                               path + "'");
  auto n = Numbers(samples.out);
  // Adding up the samples makes the check independent of how the decoder splits them into frames.
  EXPECT_EQ(48000, std::accumulate(n.begin(), n.end(), 0ll));
}

TEST_F(AviTest, EmptyRecordingAndOpenDMLOff) {
  for (bool odml : {true, false}) {
    std::unique_ptr<IAVIMediaWriter> w(CreateAVIOutputFile());
    if (!odml) w->DisableOpenDML();
    SetVideo(w->CreateVideoStream(), 32, 16, true, 25, 1);
    ASSERT_TRUE(w->Open(WFile("empty.avi").c_str()));
    w->Finalize();
    w.reset();
    RiffFile f = WalkRiff(File("empty.avi"));
    ASSERT_EQ("", f.error);
    ASSERT_EQ(1u, f.blocks.size());
    // Only the four bytes of the list type, so the list holds no chunk at all.
    EXPECT_EQ(4u, f.blocks[0].moviSize);
    EXPECT_TRUE(f.hasIdx1);
    EXPECT_TRUE(f.idx1.empty());
    EXPECT_EQ(0u, U32(f.avih, 16));
    // With no frames there is no average frame size to work from, and the rate is written as zero.
    EXPECT_EQ(0u, U32(f.avih, 4));
    EXPECT_EQ(40000u, U32(f.avih, 0));
    EXPECT_EQ(0u, U32(f.strh[0], 32));
    EXPECT_EQ(odml, f.hasOdml);
    // The placeholder for the super index exists only with OpenDML on; without it the stream list
    // ends after its format.
    EXPECT_EQ(odml ? 1u : 0u, f.strlThird.size());
    EXPECT_EQ(0u, f.blocks[0].moviPos % 2048);
    EXPECT_LE(8192u, f.blocks[0].moviPos);
  }
}

TEST_F(AviTest, OddChunksAlignmentKeyFlagsAndInfo) {
  std::unique_ptr<IAVIMediaWriter> w(CreateAVIOutputFile());
  IMediaWriterStream* video = w->CreateVideoStream();
  SetVideo(video, 32, 16, true, 25, 1);
  w->SetStreamAlignment(0, 512);
  w->SetStreamAlignment(5, 512);  // no such stream: nothing happens
  w->SetPaddingTag("zq padding");
  w->SetInfoText(MakeFcc("ISFT"), "zq");
  w->SetInfoText(MakeFcc("INAM"), "clip one");
  w->SetCharacterSet(1, 2, 3, 4);
  ASSERT_TRUE(w->Open(WFile("odd.avi").c_str()));
  // Odd sizes need a pad byte, 0 gives an empty chunk, and the largest, 1001, must become the
  // suggested buffer size.
  const uint32_t sizes[] = {7, 1001, 0, 64, 3};
  std::vector<uint8_t> data(2000, 0xAB);
  for (int i = 0; i < 5; ++i) video->Write(i == 2 ? 0 : AVIIF_KEYFRAME, data.data(), sizes[i], 1);
  EXPECT_EQ(5u, video->GetHeader()->dwLength);
  EXPECT_EQ(1001u, video->GetHeader()->dwSuggestedBufferSize);
  w->Finalize();
  w.reset();

  RiffFile f = WalkRiff(File("odd.avi"));
  ASSERT_EQ("", f.error);
  ExpectIndexesPointAtChunks(f);
  std::vector<RiffChunk> media;
  // Alignment can put JUNK chunks between the frames, so they are dropped before counting.
  for (auto& c : f.blocks[0].media)
    if (c.fcc != MakeFcc("JUNK")) media.push_back(c);
  ASSERT_EQ(5u, media.size());
  // It is the data, 8 bytes past the chunk's start, that falls on a multiple of 512. The first
  // chunk is left out of the check.
  for (size_t i = 1; i < media.size(); ++i) EXPECT_EQ(0u, (media[i].pos + 8) % 512) << i;
  // The byte after the 7 data bytes must be the zero pad. The data is filled with 0xAB, so a stray
  // data byte would show.
  auto pad = ReadBytes(File("odd.avi"), media[0].pos + 8 + 7, 1);
  ASSERT_EQ(1u, pad.size());
  EXPECT_EQ(0, pad[0]);
  ASSERT_EQ(5u, f.idx1.size());
  // The index holds the true size, without the pad byte.
  EXPECT_EQ(7u, f.idx1[0].size);
  EXPECT_EQ(0u, f.idx1[2].flags);  // not a key frame
  EXPECT_EQ((uint32_t)AVIIF_KEYFRAME, f.idx1[3].flags);
  ASSERT_EQ(3u, f.info.size());
  EXPECT_EQ("CSET", FourCC(f.info[0].first));
  // INAM comes before ISFT although it was set later: the last letter is the most significant
  // byte, and M is below T.
  EXPECT_EQ("INAM", FourCC(f.info[1].first));  // ascending FOURCC values
  // The stored text includes its terminating null. The explicit length 9 keeps that null in the
  // expected string.
  EXPECT_EQ(std::string("clip one\0", 9), f.info[1].second);
  EXPECT_EQ("ISFT", FourCC(f.info[2].first));
  auto tag = ReadBytes(File("odd.avi"), f.hdrlEnd + 8, 10);
  EXPECT_EQ("zq padding", std::string(tag.begin(), tag.end()));
}

TEST_F(AviTest, StreamHeaderRules) {
  std::unique_ptr<IAVIMediaWriter> w(CreateAVIOutputFile());
  IMediaWriterStream* s = w->CreateAudioStream();
  SetAudio(s, 8000, 1);
  AVIStreamHeader h = *s->GetHeader();
  h.dwLength = 500;
  h.dwSuggestedBufferSize = 4096;
  // UpdateHeader takes the length as given, while SetHeader below, with the same structure, resets
  // the length and the buffer size to zero.
  s->UpdateHeader(h);
  EXPECT_EQ(500u, s->GetHeader()->dwLength);
  s->SetHeader(h);
  EXPECT_EQ(0u, s->GetHeader()->dwLength);
  EXPECT_EQ(0u, s->GetHeader()->dwSuggestedBufferSize);
  ASSERT_TRUE(w->Open(WFile("h.avi").c_str()));
  uint8_t b[64] = {};
  s->Write(AVIIF_KEYFRAME, b, 64, 32);
  s->Write(AVIIF_KEYFRAME, b, 0, 1);  // adds a sample, keeps the largest size
  EXPECT_EQ(33u, s->GetHeader()->dwLength);
  EXPECT_EQ(64u, s->GetHeader()->dwSuggestedBufferSize);
  h = *s->GetHeader();
  // Adding 32 to 0xFFFFFFF0 would wrap round to 16 in 32 bits. The length must stop at the largest
  // value instead.
  h.dwLength = 0xFFFFFFF0u;
  s->UpdateHeader(h);
  s->Write(AVIIF_KEYFRAME, b, 64, 32);
  EXPECT_EQ(0xFFFFFFFFu, s->GetHeader()->dwLength);
  w->Finalize();
}

}  // namespace
