// Media writer interfaces: a writer hands out one stream object per stream;
// a stream keeps its format and 56-byte header and turns samples into chunks.
#pragma once

#include <cstdint>

#include "zs/system/zsstl.h"
#include "zqplatform/win32.h"

#pragma pack(push, 2)
// With 2-byte packing the fields add up to the 56 bytes of the file format: 16 up to wLanguage, 32
// for the eight DWORDs and 8 for rcFrame. The rectangle is spelled out with SHORTs because a Win32
// RECT holds four 32-bit values and would make it 64.
struct AVIStreamHeader {
  FOURCC fccType;
  FOURCC fccHandler;
  DWORD dwFlags;
  WORD wPriority;
  WORD wLanguage;
  DWORD dwInitialFrames;
  DWORD dwScale;
  DWORD dwRate;
  DWORD dwStart;
  DWORD dwLength;
  DWORD dwSuggestedBufferSize;
  DWORD dwQuality;
  DWORD dwSampleSize;
  struct {
    SHORT left, top, right, bottom;
  } rcFrame;
};
struct AVIMainHeader {
  DWORD dwMicroSecPerFrame;
  DWORD dwMaxBytesPerSec;
  DWORD dwPaddingGranularity;
  DWORD dwFlags;
  DWORD dwTotalFrames;
  DWORD dwInitialFrames;
  DWORD dwStreams;
  DWORD dwSuggestedBufferSize;
  DWORD dwWidth;
  DWORD dwHeight;
  DWORD dwReserved[4];
};
#pragma pack(pop)
// A changed field type or packing stops the build here instead of shifting every later field in
// the written file.
static_assert(sizeof(AVIStreamHeader) == 56, "strh is 56 bytes");
static_assert(sizeof(AVIMainHeader) == 56, "avih is 56 bytes");

#define AVIF_HASINDEX 0x00000010
#define AVIF_ISINTERLEAVED 0x00000100
#define AVIF_WASCAPTUREFILE 0x00010000
// Shares its value with AVIF_HASINDEX but belongs to a different field: this one marks a single
// chunk, the AVIF_ flags go into dwFlags of the main header.
#define AVIIF_KEYFRAME 0x00000010

class IMediaWriterStream;

class IMediaWriter {
 public:
  // The implementers in this header and AVIOutputFile answer this id with their own this pointer
  // and any other id with null, so test the result before casting it.
  enum { kTypeID = 0x6D6F7574 };
  virtual void* GetInterface(uint32_t id) = 0;
};

class IAVIMediaWriter : public IMediaWriter {
 public:
  // The base interface has no virtual destructor, so delete a writer through this type or a class
  // derived from it, not through IMediaWriter.
  virtual ~IAVIMediaWriter() {}
  virtual bool Open(const WCHAR* path) = 0;
  virtual void Finalize() = 0;
  virtual IMediaWriterStream* CreateAudioStream() = 0;
  virtual IMediaWriterStream* CreateVideoStream() = 0;
  virtual IMediaWriterStream* GetAudioStream() = 0;
  virtual IMediaWriterStream* GetVideoStream() = 0;
  virtual void DisableCaching() = 0;
  virtual void DisableOpenDML() = 0;
  virtual void LimitFirstRIFF() = 0;
  virtual void SetCaptureMode(bool enable) = 0;
  virtual void SetStreamAlignment(int stream, uint32_t alignment) = 0;
  virtual void SetInterleaved(bool enable) = 0;
  virtual void SetBuffering(int bufferSize, int chunkSize) = 0;
  virtual void SetSegmentHint(bool flag, const char* text, int size) = 0;
  virtual void SetPaddingTag(const char* text) = 0;
  virtual void SetIndexLimits(int superEntries, int standardEntries) = 0;
  virtual void SetCharacterSet(int a, int b, int c, int d) = 0;
  virtual void SetInfoText(uint32_t fcc, const char* text) = 0;
  virtual int ReservedQuery(int value) = 0;
};

class IMediaWriterStream {
 public:
  virtual ~IMediaWriterStream() {}
  virtual const void* GetFormat() = 0;
  virtual int GetFormatSize() = 0;
  virtual void SetFormat(const void* format, int size) = 0;
  virtual const AVIStreamHeader* GetHeader() = 0;
  virtual void SetHeader(const AVIStreamHeader& header) = 0;
  virtual void UpdateHeader(const AVIStreamHeader& header) = 0;
  // Write takes a whole chunk in one call. The three calls after it split the same work:
  // BeginChunk announces the full size, WriteChunkData brings the bytes, EndChunk completes it.
  virtual void Write(uint32_t flags, const void* data, uint32_t size, uint32_t samples) = 0;
  virtual void BeginChunk(uint32_t flags, uint32_t size, uint32_t samples) = 0;
  virtual void WriteChunkData(const void* data, uint32_t size) = 0;
  virtual void EndChunk() = 0;
  virtual void Flush() = 0;
  virtual void Finish() = 0;
};

// Format bytes and stream header.
class MediaWriterStream : public IMediaWriterStream {
 public:
  MediaWriterStream() { memset(&mHeader, 0, sizeof(mHeader)); }
  const void* GetFormat() override { return mFormat.data(); }
  int GetFormatSize() override { return (int)mFormat.size(); }
  // Keeps its own copy of the bytes. Size 0 empties the format and may come with a null pointer,
  // since the copy is skipped; a negative size is not allowed, as the cast would make it huge.
  void SetFormat(const void* format, int size) override {
    mFormat.resize((uint32_t)size);
    if (size) memcpy(mFormat.data(), format, (size_t)size);
  }
  const AVIStreamHeader* GetHeader() override { return &mHeader; }
  // Clears the two fields that describe data already written, so a header taken from another
  // stream does not bring its totals along: a dwLength of 300 is stored as 0 here, but kept as 300
  // by UpdateHeader.
  void SetHeader(const AVIStreamHeader& header) override {
    mHeader = header;
    mHeader.dwLength = 0;
    mHeader.dwSuggestedBufferSize = 0;
  }
  void UpdateHeader(const AVIStreamHeader& header) override { mHeader = header; }
  // Neither stream class below overrides Flush or Finish, so calling them on those has no effect.
  void Flush() override {}
  void Finish() override {}

 protected:
  ZSPodVector<char> mFormat;
  AVIStreamHeader mHeader;
};

class AVIOutputFile;

class AVIFileStreamWriter : public MediaWriterStream {
 public:
  // The base constructor has already zeroed mHeader, so mBefore starts as a valid empty header
  // even before the first chunk.
  AVIFileStreamWriter(AVIOutputFile* owner, int stream) : mpOwner(owner), mStream(stream) { mBefore = mHeader; }
  void Write(uint32_t flags, const void* data, uint32_t size, uint32_t samples) override;
  void BeginChunk(uint32_t flags, uint32_t size, uint32_t samples) override;
  void WriteChunkData(const void* data, uint32_t size) override;
  void EndChunk() override;

 private:
  void Restore();

  // Not owned: the stream must not be used once its file object is gone.
  AVIOutputFile* mpOwner;
  int mStream;
  AVIStreamHeader mBefore;  // the header before the chunk being written
};

// Stores format and header like a real stream but drops all chunks, so its header changes only
// through SetHeader and UpdateHeader.
class NullMediaWriterStream : public MediaWriterStream {
 public:
  void Write(uint32_t, const void*, uint32_t, uint32_t) override {}
  void BeginChunk(uint32_t, uint32_t, uint32_t) override {}
  void WriteChunkData(const void*, uint32_t) override {}
  void EndChunk() override {}
};

class NullMediaWriterBase : public IMediaWriter {
 public:
  void* GetInterface(uint32_t id) override { return id == kTypeID ? this : nullptr; }
  // The streams belong to the writer, so callers must not delete the pointers they were handed.
  virtual ~NullMediaWriterBase() {
    delete mpAudio;
    delete mpVideo;
  }

 protected:
  IMediaWriterStream* mpAudio = nullptr;
  IMediaWriterStream* mpVideo = nullptr;
};

class NullMediaWriter : public NullMediaWriterBase {
 public:
  // Ignores the path and succeeds only if a video stream exists, so that stream has to be created
  // before Open.
  virtual bool Open(const WCHAR*) { return mpVideo != nullptr; }
  virtual void Finalize() {}
  // Audio is refused: callers must be ready for a null stream.
  virtual IMediaWriterStream* CreateAudioStream() { return nullptr; }
  virtual IMediaWriterStream* CreateVideoStream();
  virtual IMediaWriterStream* GetAudioStream() { return mpAudio; }
  virtual IMediaWriterStream* GetVideoStream() { return mpVideo; }
};

IAVIMediaWriter* CreateAVIOutputFile();
