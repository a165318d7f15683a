// The WAV writer: header bytes, size patching at close, failures, and an
// independent reader (ffprobe) on the written file.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "audio/WaveFile.h"
#include "audio_test_util.h"

using namespace audiotest;

namespace {

// Writes WAV files through CWaveFile and checks the bytes that reach the disk. The tests follow
// the writer's cycle: Open puts down a 44-byte header with the sizes of an empty file, Write
// appends data, and Close patches the sizes. The header is therefore read after Close, except
// where the placeholders themselves are checked. U32 and U16 decode its little-endian fields
// independently of the writer. Further tests cover refused calls, the limit of the 32-bit sizes,
// and reading by ffprobe and ffmpeg.
uint32_t U32(const std::vector<BYTE>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}
uint16_t U16(const std::vector<BYTE>& b, size_t at) { return (uint16_t)(b[at] | b[at + 1] << 8); }

// The last two fields are derived: blockAlign is channels * bits / 8 and avgBytes is rate *
// blockAlign, so 48000 Hz stereo at 16 bits gives 4 and 192000.
struct HeaderCase {
  int rate, channels, bits;
  uint32_t avgBytes;
  uint16_t blockAlign;
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.rate << " Hz, " << c.channels << " ch, " << c.bits << " bits"; }

class WaveFileHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(WaveFileHeader, CanonicalHeaderWithPatchedSizes) {
  const HeaderCase c = GetParam();
  const std::string path = TempDir() + "/h.wav";
  CWaveFile wav;
  ASSERT_EQ(1, wav.Open(Utf16(path).c_str(), c.rate, c.channels, c.bits));
  // While open the placeholders are on disk.
  std::vector<BYTE> block(1920, 0x5A);
  // Two blocks of 1920 bytes make 3840 of data. With the 44-byte header the file has 3884, and the
  // RIFF size leaves out its first 8 bytes: 3876.
  ASSERT_EQ(1, wav.Write(block.data(), (int)block.size()));
  ASSERT_EQ(1, wav.Write(block.data(), (int)block.size()));
  wav.Close();

  const std::vector<BYTE> f = ReadFile(path);
  ASSERT_EQ(3884u, f.size());
  EXPECT_EQ(0, memcmp(f.data(), "RIFF", 4));
  EXPECT_EQ(3876u, U32(f, 4));
  EXPECT_EQ(0, memcmp(f.data() + 8, "WAVEfmt ", 8));
  EXPECT_EQ(16u, U32(f, 16));
  // Format tag 1 is plain PCM.
  EXPECT_EQ(1, U16(f, 20));
  EXPECT_EQ(c.channels, U16(f, 22));
  EXPECT_EQ((uint32_t)c.rate, U32(f, 24));
  EXPECT_EQ(c.avgBytes, U32(f, 28));
  EXPECT_EQ(c.blockAlign, U16(f, 32));
  EXPECT_EQ(c.bits, U16(f, 34));
  EXPECT_EQ(0, memcmp(f.data() + 36, "data", 4));
  EXPECT_EQ(3840u, U32(f, 40));
}

INSTANTIATE_TEST_SUITE_P(Formats, WaveFileHeader,
                         ::testing::Values(HeaderCase{44100, 1, 16, 88200, 2}, HeaderCase{48000, 2, 16, 192000, 4},
                                           HeaderCase{22050, 1, 8, 22050, 1}));

TEST(WaveFile, OpenThenCloseGivesAnEmptyValidFileAndPlaceholdersWhileOpen) {
  const std::string path = TempDir() + "/empty.wav";
  CWaveFile wav;
  ASSERT_EQ(1, wav.Open(Utf16(path).c_str(), 48000, 2, 16));
  fflush(nullptr);
  {
    // The header is written through the stream's buffer; what a crash would
    // leave is checked after the data block reached the disk below.
    std::vector<BYTE> block(65536, 1);
    ASSERT_EQ(1, wav.Write(block.data(), (int)block.size()));
  }
  std::vector<BYTE> during = ReadFile(path);
  // Only the header is required here, since the tail of the data may still sit in the stream's
  // buffer.
  ASSERT_GE(during.size(), 44u);
  // 36 is the header without its first 8 bytes, the RIFF size of a file with no data, although
  // 65536 bytes have been written by now.
  EXPECT_EQ(36u, U32(during, 4));
  EXPECT_EQ(0u, U32(during, 40));
  wav.Close();
  wav.Close();  // nothing happens without a file

  CWaveFile second;
  // The path still holds the header and 65536 bytes of data from the first writer; a size of 44
  // afterwards shows they are gone.
  ASSERT_EQ(1, second.Open(Utf16(path).c_str(), 48000, 2, 16));  // truncates
  second.Close();
  const std::vector<BYTE> f = ReadFile(path);
  ASSERT_EQ(44u, f.size());
  EXPECT_EQ(36u, U32(f, 4));
  EXPECT_EQ(0u, U32(f, 40));
}

TEST(WaveFile, FailuresAreReportedAndChangeNothing) {
  CWaveFile wav;
  EXPECT_EQ(0, wav.Open(u"/nonexistent-dir/x.wav", 48000, 2, 16));
  EXPECT_EQ(0, wav.Open(nullptr, 48000, 2, 16));
  short s = 0;
  EXPECT_EQ(0, wav.Write(&s, 2)) << "no file open";

  const std::string path = TempDir() + "/zero.wav";
  ASSERT_EQ(1, wav.Open(Utf16(path).c_str(), 8000, 1, 16));
  // With a file open, an empty, a negative and a null block are each refused, and the data size of
  // 0 at the end shows none was counted.
  EXPECT_EQ(0, wav.Write(&s, 0));
  EXPECT_EQ(0, wav.Write(&s, -2));
  EXPECT_EQ(0, wav.Write(nullptr, 2));
  wav.Close();
  const std::vector<BYTE> f = ReadFile(path);
  ASSERT_EQ(44u, f.size());
  EXPECT_EQ(0u, U32(f, 40));
}

TEST(WaveFile, RefusesDataBeyondWhatTheSizeFieldsDescribe) {
  // Untouched pages of an anonymous mapping cost nothing, and the null device
  // takes the bytes without reading them.
  const size_t big = 0x7FFFFFF0;
  // One mapping serves both large writes, as the second is shorter than the first. The length
  // stays below 2^31 because Write takes an int.
  void* zeros = mmap(nullptr, big, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(MAP_FAILED, zeros);
  CWaveFile wav;
  ASSERT_EQ(1, wav.Open(u"/dev/null", 48000, 2, 16));
  EXPECT_EQ(1, wav.Write(zeros, (int)big));
  // Up to exactly 0xFFFFFFFF - 36 data bytes fit the RIFF size.
  EXPECT_EQ(1, wav.Write(zeros, (int)(0xFFFFFFFFu - 36u - big)));
  // The data now counts 4294967259 bytes, and 36 more for the header make the RIFF size exactly
  // 0xFFFFFFFF. A single further byte would wrap the field.
  EXPECT_EQ(0, wav.Write(zeros, 1));
  EXPECT_EQ(0, wav.Write(zeros, 2));
  wav.Close();
  munmap(zeros, big);
}

// The samples make a round trip through readers that share no code with the writer, so a mistake
// in the header cannot cancel out. 88200 frames go in as 200 blocks of 441 frames, 1764 bytes
// each.
TEST(WaveFile, FfprobeReadsRateChannelsAndLengthAndThePcmIsByteIdentical) {
  const std::string path = TempDir() + "/tone.wav";
  const int rate = 44100, channels = 2, frames = 44100 * 2;
  const std::vector<short> pcm = Tone(rate, channels, frames, {440.0, 660.0}, 0.6);
  CWaveFile wav;
  ASSERT_EQ(1, wav.Open(Utf16(path).c_str(), rate, channels, 16));
  // Blocks of the capture's 10 ms size.
  for (int at = 0; at < frames; at += 441) ASSERT_EQ(1, wav.Write(pcm.data() + (size_t)at * channels, 441 * channels * 2));
  wav.Close();

  const std::string probe = Shell("ffprobe -v error -count_packets -show_entries "
                                "stream=codec_name,sample_rate,channels,duration_ts -of csv=p=0 '" +
                                path + "'");
  // The duration is counted in sample frames: 88200 is two seconds at 44100 Hz.
  EXPECT_EQ("pcm_s16le,44100,2,88200\n", probe);
  const std::string raw = TempDir() + "/tone.raw";
  // The copy codec passes the samples on without converting them, which makes a byte comparison
  // meaningful.
  Shell("ffmpeg -v error -y -i '" + path + "' -f s16le -acodec copy '" + raw + "'");
  const std::vector<BYTE> decoded = ReadFile(raw);
  // Stops the test on a different length, so the comparison below stays within both buffers.
  ASSERT_EQ(pcm.size() * 2, decoded.size());
  EXPECT_EQ(0, memcmp(decoded.data(), pcm.data(), decoded.size()));
}

}  // namespace
