// The exported C functions: each one catches the writer's failures, logs
// them and answers with the interface's failure value.
#include "MP4Interface.h"

#include <new>
#include <utility>

#include "MP4File.h"
#include "zs/system/callguard.h"

using zqmp4::MP4File;

namespace {

// A handle is the MP4File pointer that MP4CreateEx returned, passed through void*, so the cast
// back must name exactly that type. Nothing here can tell a closed handle from a live one; callers
// test only for null.
MP4File* FileOf(MP4FileHandle h) { return static_cast<MP4File*>(h); }

// Runs f through CallGuardVoid and passes on its verdict: true when f ran to its end, false when
// it failed. The call returns nothing else, so the lambdas below hand results out through captured
// variables. The function name labels the failure.
template <typename F>
bool Guard(const char* function, F&& f) {
  return zs::CallGuardVoid(function, std::forward<F>(f));
}

}  // namespace

extern "C" {

MP4FileHandle MP4Create(const WCHAR* fileName, const WCHAR* recoveryFileName, uint32_t flags) {
  // Turns on both addFtyp and addIods and passes no brands of its own: a null major brand, minor
  // version 0 and an empty compatible list.
  return MP4CreateEx(fileName, recoveryFileName, flags, 1, 1, nullptr, 0, nullptr, 0);
}

MP4FileHandle MP4CreateEx(const WCHAR* fileName, const WCHAR* recoveryFileName, uint32_t flags, int addFtyp,
                          int addIods, char* majorBrand, uint32_t minorVersion, char** compatibleBrands,
                          uint32_t compatibleBrandsCount) {
  if (!fileName) return MP4_INVALID_FILE_HANDLE;
  // This allocation lies outside Guard, so it uses the non-throwing form and reports exhaustion as
  // an invalid handle.
  MP4File* file = new (std::nothrow) MP4File();
  if (!file) return MP4_INVALID_FILE_HANDLE;
  const bool ok = Guard("MP4CreateEx", [&] {
    std::string name, recovery;
    // Throwing inside the guarded lambda sends a bad name down the same path as a failing Create:
    // Guard returns false and the object is deleted below.
    if (!zqmp4::PathToUtf8(fileName, name)) throw zqmp4::MP4Error("bad file name");
    // A side file that cannot be named cannot be opened: the recording then
    // goes on without one.
    if (recoveryFileName && !zqmp4::PathToUtf8(recoveryFileName, recovery)) recovery.clear();
    file->Create(name, recovery, flags, addFtyp != 0, addIods != 0, majorBrand, minorVersion, compatibleBrands,
                 compatibleBrandsCount);
  });
  if (!ok) {
    // After a failed Create no handle reaches the caller, so the object has to be freed here;
    // there is nothing left to pass to MP4Close.
    delete file;
    return MP4_INVALID_FILE_HANDLE;
  }
  return file;
}

bool MP4SetTimeScale(MP4FileHandle hFile, uint32_t value) {
  if (!hFile) return false;
  return Guard("MP4SetTimeScale", [&] { FileOf(hFile)->SetTimeScale(value); });
}

bool MP4SetVideoProfileLevel(MP4FileHandle hFile, uint8_t value) {
  if (!hFile) return false;
  // Called without Guard, so a null handle is the one case that answers false.
  FileOf(hFile)->SetVideoProfileLevel(value);
  return true;
}

bool MP4SetAudioProfileLevel(MP4FileHandle hFile, uint8_t value) {
  if (!hFile) return false;
  FileOf(hFile)->SetAudioProfileLevel(value);
  return true;
}

MP4TrackId MP4AddH264VideoTrack(MP4FileHandle hFile, uint32_t timeScale, MP4Duration sampleDuration,
                                uint16_t width, uint16_t height, uint8_t AVCProfileIndication,
                                uint8_t profile_compat, uint8_t AVCLevelIndication,
                                uint8_t sampleLenFieldSizeMinusOne) {
  if (!hFile) return MP4_INVALID_TRACK_ID;
  // The id is assigned only once AddH264VideoTrack has returned. If it throws, the invalid id set
  // here is what the caller gets, which is why Guard's result can be ignored.
  MP4TrackId id = MP4_INVALID_TRACK_ID;
  Guard("MP4AddH264VideoTrack", [&] {
    id = FileOf(hFile)->AddH264VideoTrack(timeScale, sampleDuration, width, height, AVCProfileIndication,
                                          profile_compat, AVCLevelIndication, sampleLenFieldSizeMinusOne);
  });
  return id;
}

void MP4AddH264SequenceParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pSequence,
                                    uint16_t sequenceLen) {
  if (!hFile) return;
  // With no return value, a failure shows only in the log. The last argument tells the shared
  // AddH264ParameterSet which kind it gets: true for a sequence set, false for a picture set.
  Guard("MP4AddH264SequenceParameterSet",
        [&] { FileOf(hFile)->AddH264ParameterSet(trackId, pSequence, sequenceLen, true); });
}

void MP4AddH264PictureParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pPict,
                                   uint16_t pictLen) {
  if (!hFile) return;
  Guard("MP4AddH264PictureParameterSet",
        [&] { FileOf(hFile)->AddH264ParameterSet(trackId, pPict, pictLen, false); });
}

MP4TrackId MP4AddAudioTrack(MP4FileHandle hFile, uint32_t timeScale, MP4Duration sampleDuration,
                            uint8_t audioType) {
  if (!hFile) return MP4_INVALID_TRACK_ID;
  MP4TrackId id = MP4_INVALID_TRACK_ID;
  // As with the video track, a throw leaves id at MP4_INVALID_TRACK_ID.
  Guard("MP4AddAudioTrack", [&] { id = FileOf(hFile)->AddAudioTrack(timeScale, sampleDuration, audioType); });
  return id;
}

bool MP4SetTrackESConfiguration(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pConfig,
                                uint32_t configSize) {
  if (!hFile) return false;
  return Guard("MP4SetTrackESConfiguration",
               [&] { FileOf(hFile)->SetTrackESConfiguration(trackId, pConfig, configSize); });
}

bool MP4SetTrackIntegerProperty(MP4FileHandle hFile, MP4TrackId trackId, const char* propName, int64_t value) {
  if (!hFile) return false;
  return Guard("MP4SetTrackIntegerProperty",
               [&] { FileOf(hFile)->SetTrackIntegerProperty(trackId, propName, value); });
}

bool MP4WriteSample(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pBytes, uint32_t numBytes,
                    MP4Duration duration, MP4Duration renderingOffset, bool isSyncSample) {
  if (!hFile) return false;
  // A caller's sample always carries its bytes; writing without data is the
  // rebuild's own path.
  if (!pBytes && numBytes) return false;
  return Guard("MP4WriteSample", [&] {
    // A null pBytes gets this far only with numBytes 0. It is swapped for a non-null pointer
    // because WriteSample takes null to mean that the data is already in the file, as Rebuild uses
    // it.
    FileOf(hFile)->WriteSample(trackId, pBytes ? pBytes : reinterpret_cast<const uint8_t*>(""), numBytes,
                               duration, renderingOffset, isSyncSample);
  });
}

// Drops the result; C++ callers that need to know whether the file was finished use CloseFile.
void MP4Close(MP4FileHandle hFile, uint32_t /*flags*/) { zqmp4::CloseFile(hFile); }

}  // extern "C"

bool zqmp4::CloseFile(MP4FileHandle hFile) {
  if (!hFile) return false;
  MP4File* file = FileOf(hFile);
  const bool finished = Guard("MP4Close", [&] { file->Close(); });
  // Runs whether or not Close succeeded, so the handle is dead after this call even when the
  // answer is false, and closing must not be retried with it.
  delete file;
  return finished;
}
