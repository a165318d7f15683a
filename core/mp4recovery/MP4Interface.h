// C interface of the MP4 writer. File names are UTF-16; '\' and '/' both
// separate folders. MP4Create and MP4CreateEx take a second name for the
// recovery side file (NULL: none), and MP4Close2 rebuilds a recording whose
// writer never reached MP4Close from that side file.
#pragma once

#include <stdint.h>

#include "zqplatform/win32.h"

typedef void* MP4FileHandle;
typedef uint32_t MP4TrackId;
typedef uint64_t MP4Duration;

#define MP4_INVALID_FILE_HANDLE ((MP4FileHandle)NULL)
#define MP4_INVALID_TRACK_ID ((MP4TrackId)0)
#define MP4_INVALID_DURATION ((MP4Duration)-1)

// Chunk offsets and the mdat size in 64 bits.
#define MP4_CREATE_64BIT_DATA 0x01
#define MP4_MPEG4_AUDIO_TYPE 0x40

extern "C" {

MP4FileHandle MP4Create(const WCHAR* fileName, const WCHAR* recoveryFileName, uint32_t flags);
MP4FileHandle MP4CreateEx(const WCHAR* fileName, const WCHAR* recoveryFileName, uint32_t flags, int addFtyp,
                          int addIods, char* majorBrand, uint32_t minorVersion, char** compatibleBrands,
                          uint32_t compatibleBrandsCount);
bool MP4SetTimeScale(MP4FileHandle hFile, uint32_t value);
bool MP4SetVideoProfileLevel(MP4FileHandle hFile, uint8_t value);
bool MP4SetAudioProfileLevel(MP4FileHandle hFile, uint8_t value);
MP4TrackId MP4AddH264VideoTrack(MP4FileHandle hFile, uint32_t timeScale, MP4Duration sampleDuration,
                                uint16_t width, uint16_t height, uint8_t AVCProfileIndication,
                                uint8_t profile_compat, uint8_t AVCLevelIndication,
                                uint8_t sampleLenFieldSizeMinusOne);
void MP4AddH264SequenceParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pSequence,
                                    uint16_t sequenceLen);
void MP4AddH264PictureParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pPict,
                                   uint16_t pictLen);
MP4TrackId MP4AddAudioTrack(MP4FileHandle hFile, uint32_t timeScale, MP4Duration sampleDuration,
                            uint8_t audioType);
bool MP4SetTrackESConfiguration(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pConfig,
                                uint32_t configSize);
bool MP4SetTrackIntegerProperty(MP4FileHandle hFile, MP4TrackId trackId, const char* propName, int64_t value);
bool MP4WriteSample(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pBytes, uint32_t numBytes,
                    MP4Duration duration, MP4Duration renderingOffset, bool isSyncSample);
void MP4Close(MP4FileHandle hFile, uint32_t flags);
bool MP4Close2(const WCHAR* mp4FileName, const WCHAR* recoveryFileName, uint32_t flags);

}  // extern "C"

namespace zqmp4 {
// MP4Close that also tells whether the file was finished: a recording whose
// index could not be written keeps its side file, from which MP4Close2 can
// still rebuild it.
bool CloseFile(MP4FileHandle hFile);
}  // namespace zqmp4
