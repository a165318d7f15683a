// Byte streams, text line reading and buffered text writing.
#pragma once

#include <cstdarg>

#include "zs/system/file.h"
#include "zs/system/zsstl.h"

// Defines byte stream interfaces with file, memory and buffered implementations, and line-based
// text classes on top of them. Data is pulled from an IZSByteStream by ZSLineReader and pushed
// into one by ZSTextWriter, so neither depends on where the bytes live. The wrappers keep plain
// pointers to the stream below, which must stay alive while they use it. The interfaces declare no
// virtual destructor, so a stream must not be deleted through an interface pointer.
class IZSByteStream {
 public:
  virtual const WCHAR* GetNameForMessages() = 0;
  virtual int64_t Position() = 0;
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t ReadSome(void* buffer, int32_t count) = 0;
  virtual void Write(const void* buffer, int32_t count) = 0;
};

class IZSSeekableStream : public IZSByteStream {
 public:
  virtual int64_t Length() = 0;
  virtual void Seek(int64_t position) = 0;
};

// Adapts ZSSyncFile to the stream interface. Several names exist in both, so the overrides qualify
// their calls with ZSSyncFile::, without which they would call themselves.
class ZSSyncFileStream : public ZSSyncFile, public IZSSeekableStream {
 public:
  ZSSyncFileStream(const WCHAR* path, uint32_t flags) : ZSSyncFile(path, flags) {}
  const WCHAR* GetNameForMessages() override { return ZSSyncFile::GetNameForMessages(); }
  int64_t Position() override { return Tell(); }
  // The file's Read returns nothing, so the requested count is passed back whenever that call
  // returns; use ReadSome to learn how many bytes arrived.
  int32_t Read(void* buffer, int32_t count) override {
    ZSSyncFile::Read(buffer, count);
    return count;
  }
  int32_t ReadSome(void* buffer, int32_t count) override { return ZSSyncFile::ReadSome(buffer, count); }
  void Write(const void* buffer, int32_t count) override { ZSSyncFile::Write(buffer, count); }
  int64_t Length() override { return Size(); }
  void Seek(int64_t position) override { ZSSyncFile::Seek(position, kSeekStart); }
};

class ZSMemoryStream : public IZSSeekableStream {
 public:
  // Keeps the pointer without copying, so the caller's bytes must outlive the stream.
  ZSMemoryStream(const void* bytes, int32_t length) : mpBytes((const char*)bytes), mLength(length), mPos(0) {}
  const WCHAR* GetNameForMessages() override { return u"memory stream"; }
  int64_t Position() override { return mPos; }
  int32_t Read(void* buffer, int32_t count) override;
  int32_t ReadSome(void* buffer, int32_t count) override;
  void Write(const void*, int32_t) override;
  int64_t Length() override { return mLength; }
  void Seek(int64_t position) override;

 private:
  const char* mpBytes;
  int32_t mLength;
  int32_t mPos;
};

class ZSBufferedStream : public IZSSeekableStream {
 public:
  ZSBufferedStream(IZSSeekableStream* source, uint32_t bufferSize);
  ~ZSBufferedStream();
  ZSBufferedStream(const ZSBufferedStream&) = delete;
  ZSBufferedStream& operator=(const ZSBufferedStream&) = delete;
  const WCHAR* GetNameForMessages() override { return mpSource->GetNameForMessages(); }
  // The reader's logical position, which need not equal the source's own: with mBasePosition 4096
  // and mBufferOffset 10 it is 4106.
  int64_t Position() override { return mBasePosition + mBufferOffset; }
  int32_t Read(void* buffer, int32_t count) override;
  int32_t ReadSome(void* buffer, int32_t count) override;
  void Write(const void*, int32_t) override;
  int64_t Length() override { return mpSource->Length(); }
  void Seek(int64_t position) override;
  void Skip(int64_t count);

 private:
  IZSSeekableStream* mpSource;
  char* mpBuffer;
  uint32_t mBufferSize;
  int64_t mBasePosition;
  uint32_t mBufferOffset;
  uint32_t mBufferValidSize;
};

class ZSLineReader {
 public:
  explicit ZSLineReader(IZSByteStream* source);
  ~ZSLineReader();
  ZSLineReader(const ZSLineReader&) = delete;
  ZSLineReader& operator=(const ZSLineReader&) = delete;
  // The next line without its break, or NULL at the end of the data.
  const char* GetNextLine();

 private:
  IZSByteStream* mpSource;
  int32_t mReadPos;
  int32_t mReadLimit;
  int mBreakState;
  ZSPodVector<char> mLine;
  char* mpBlock;
};

class ZSTextFileReader {
 public:
  // kRead is added to whatever flags the caller gives, but the creation choice must come from the
  // caller. mFile is declared before mReader, so the file is constructed before the reader
  // receives its address and destroyed after it.
  ZSTextFileReader(const WCHAR* path, uint32_t flags)
      : mFile(path, flags | ZSSyncFile::kRead), mReader(&mFile) {}
  const char* GetNextLine() { return mReader.GetNextLine(); }

 private:
  ZSSyncFileStream mFile;
  ZSLineReader mReader;
};

class ZSTextWriter {
 public:
  explicit ZSTextWriter(IZSByteStream* destination) : mBuffered(0), mpDest(destination) {}
  ~ZSTextWriter();
  void Write(const char* bytes, int32_t count);
  void PutLine();
  void PutLine(const char* text);
  void FormatLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Flush();

 private:
  // Starts at 0 while mBuffer is left uninitialised, so just the first mBuffered bytes of it hold
  // text.
  int32_t mBuffered;
  IZSByteStream* mpDest;
  char mBuffer[4096];
};
