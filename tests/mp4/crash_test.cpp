// A recording process killed at an arbitrary point: the side file stays and
// the rebuild recovers every sample whose bytes reached the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../core/mp4recovery/MP4Interface.h"
#include "EncodedFrame.h"
#include "mux/MP4MuxerModule.h"
#include "mp4_test_util.h"

using namespace mp4test;

namespace {

// Sent through the pipe as one small write, which POSIX keeps whole, so the reader never sees half
// a report.
struct Progress {
  uint32_t video, audio;  // samples whose write has returned
};

// Runs in the forked child and leaves only through _exit or the kill, so the parent's test
// framework never continues there. The muxer is never stopped, which leaves the recording
// unfinished as a crash would.
[[noreturn]] void RecordUntilKilled(const std::string& path, int fd, const std::vector<AccessUnit>& aus,
                                    const std::vector<std::vector<uint8_t>>& aac) {
  IMP4MuxerModule* muxer = nullptr;
  // An exit code in place of a signal makes the parent's WIFSIGNALED check fail and print the
  // status.
  if (!IMP4MuxerModule::Create(U16(path).c_str(), 1000, muxer)) _exit(2);
  IVoIPSink *video = nullptr, *audio = nullptr;
  muxer->AddH264VideoStream(&video, aus[0].bytes.data(), static_cast<int>(aus[0].bytes.size()), 160, 120, 333333, 0);
  WAVEFORMATEX format{};
  format.nChannels = 2;
  format.nSamplesPerSec = 48000;
  muxer->AddAACAudioStream(&audio, &format, 1024);
  if (!video || !audio) _exit(3);
  muxer->Start();
  Progress p{0, 0};
  for (int n = 0; n < 4000; ++n) {
    // Feeds whichever stream is behind in time. Video goes first at 0; then 1/30 s is ahead of
    // audio until two blocks of 1024 samples reach 0.043 s, and video is next.
    if (p.video / 30.0 <= p.audio * 1024 / 48000.0) {
      const auto& au = aus[p.video % aus.size()];
      ENCODED_FRAME_INFO info{};
      info.keyFrame = au.key;
      video->OnData(au.bytes.data(), static_cast<int>(au.bytes.size()), &info, sizeof info);
      // Counted only after OnData has returned, so a report never claims a sample that is still
      // being written.
      ++p.video;
    } else {
      const auto adts = WithAdts(aac[p.audio % aac.size()], 48000, 2);
      audio->OnData(adts.data(), static_cast<int>(adts.size()), nullptr, 0);
      ++p.audio;
    }
    // Non-blocking: the parent may read late; the report then lags.
    (void)!write(fd, &p, sizeof p);
    usleep(100);
  }
  // With all samples written, waits for the kill instead of ending normally.
  pause();
  _exit(0);
}

struct SideCounts {
  size_t video = 0, audio = 0;
};

// The side file's sample records whose data lies within the file, counted
// on their own: the reference for what the rebuild must index.
SideCounts CountRecordsInFile(const std::vector<uint8_t>& side, size_t headerBytes, uint64_t dataStart,
                              uint64_t fileSize) {
  SideCounts c;
  uint64_t at = dataStart;
  // A record is one type byte and a big-endian 32-bit size; a torn record at the end is skipped.
  for (size_t i = headerBytes; i + 5 <= side.size(); i += 5) {
    const uint64_t size = (uint64_t(side[i + 1]) << 24) | (uint64_t(side[i + 2]) << 16) |
                          (uint64_t(side[i + 3]) << 8) | side[i + 4];
    // Samples lie back to back. With data from 40, sizes 1000 and 200 and a file of 1100 bytes,
    // the first ends at 1040 and counts, the second would end at 1240 and stops the scan.
    if (at + size > fileSize) break;
    at += size;
    (side[i] == 2 ? c.video : c.audio)++;
  }
  return c;
}

TEST(MP4Crash, KilledRecordingIsRebuiltWithEverySampleThatReachedTheFile) {
  const auto aus = MakeH264(160, 120, 30, 15, 2, "high");
  const auto aac = MakeAac(48000, 2, 60);
  for (uint32_t killAfter : {1u, 40u, 400u}) {
    const std::string dir = MakeTempDir();
    const std::string path = dir + "/killed.mp4";
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // Flushed so the child does not inherit buffered output.
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      fcntl(fds[1], F_SETFL, O_NONBLOCK);
      RecordUntilKilled(path, fds[1], aus, aac);
    }
    // The parent's copy of the write end must go, or the draining loop below would never see the
    // end of the pipe.
    close(fds[1]);
    Progress last{0, 0}, p;
    while (last.video + last.audio < killAfter && read(fds[0], &p, sizeof p) == sizeof p) last = p;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Reports written before the kill are still in the pipe.
    while (read(fds[0], &p, sizeof p) == sizeof p) last = p;
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own: " << status;
    ASSERT_GE(last.video + last.audio, killAfter);

    ASSERT_TRUE(FileExists(path + ".info"));
    const std::vector<uint8_t> side = ReadFile(path + ".info");
    const uint64_t fileSize = ReadFile(path).size();
    std::vector<BYTE> sps, pps;
    CMP4MuxerModule::FindParameterSets(aus[0].bytes.data(), static_cast<int>(aus[0].bytes.size()), sps, pps);
    // The header's length depends on the parameter sets, found here in the same access unit the
    // child passed to the muxer.
    const size_t headerBytes = 11 + 2 + sps.size() + 2 + pps.size() + 10;
    const uint64_t dataStart = 16 + 24;  // ftyp of 24 bytes, 16-byte mdat header
    const SideCounts expected = CountRecordsInFile(side, headerBytes, dataStart, fileSize);

    testing::internal::CaptureStdout();
    const std::u16string m = U16(path), i = U16(path + ".info");
    EXPECT_TRUE(MP4Close2(m.c_str(), i.c_str(), 0));
    testing::internal::GetCapturedStdout();
    const Mp4Info info = ReadMp4(path);
    ASSERT_TRUE(info.ok) << info.error;
    const Mp4Track* v = info.Find("vide");
    const Mp4Track* a = info.Find("soun");
    ASSERT_TRUE(v && a);
    EXPECT_EQ(expected.video, v->sizes.size()) << "kill after " << killAfter;
    EXPECT_EQ(expected.audio, a->sizes.size()) << "kill after " << killAfter;
    // Only a lower bound: the child may die between a write and its report, or lose a report to a
    // full pipe.
    EXPECT_GE(v->sizes.size(), last.video) << "every write that returned is recovered";
    EXPECT_GE(a->sizes.size(), last.audio);
    EXPECT_EQ("", DecodeErrors(path)) << "kill after " << killAfter;
  }
}

}  // namespace
