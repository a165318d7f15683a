// Byte streams, line reading and text writing.

#include "zs/system/stream.h"

#include <algorithm>
#include <cstdio>

#include "zs/system/text.h"

// Reads bytes from memory or through a buffer over a seekable source, splits a byte stream into
// lines and gathers text output into blocks. ReadSome may deliver less than asked and returns 0 at
// the end, while Read throws MyError on a shortfall. ZSLineReader pulls blocks with ReadSome and
// ZSTextWriter pushes them with Write, so either works over any stream with that interface.
// Written text reaches its destination only when the buffer overflows or Flush runs.
int32_t ZSMemoryStream::ReadSome(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  int32_t n = std::min(count, mLength - mPos);
  if (n <= 0) return 0;
  memcpy(buffer, mpBytes + mPos, (size_t)n);
  mPos += n;
  return n;
}

int32_t ZSMemoryStream::Read(void* buffer, int32_t count) {
  // On a shortfall the available bytes have already been copied and the position has moved before
  // the throw.
  if (ReadSome(buffer, count) < count) throw MyError("Attempt to read beyond stream.");
  return count;
}

void ZSMemoryStream::Write(const void*, int32_t) { throw MyError("Memory streams are read-only."); }

void ZSMemoryStream::Seek(int64_t position) {
  // Seeking to exactly the length is allowed; the next ReadSome then returns 0.
  if (position < 0 || position > mLength) throw MyError("Invalid seek position");
  mPos = (int32_t)position;
}

// Starts at the source's current position with an empty buffer. mBasePosition is the source
// position of the first buffered byte, so the source itself stands at mBasePosition +
// mBufferValidSize. Moving the source from outside breaks that. The source is not deleted here.
ZSBufferedStream::ZSBufferedStream(IZSSeekableStream* source, uint32_t bufferSize)
    : mpSource(source),
      mpBuffer(new char[bufferSize]),
      mBufferSize(bufferSize),
      mBasePosition(source->Position()),
      mBufferOffset(0),
      mBufferValidSize(0) {}

ZSBufferedStream::~ZSBufferedStream() { delete[] mpBuffer; }

// Drains the buffer, refills it and repeats until count is met or the source ends. A null buffer
// discards the bytes but still advances.
int32_t ZSBufferedStream::ReadSome(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  char* dst = (char*)buffer;
  int32_t total = 0;
  for (;;) {
    uint32_t n = std::min<uint32_t>(mBufferValidSize - mBufferOffset, (uint32_t)count);
    if (n) {
      if (dst) {
        memcpy(dst, mpBuffer + mBufferOffset, n);
        dst += n;
      }
      mBufferOffset += n;
      count -= (int32_t)n;
      total += (int32_t)n;
      if (count == 0) return total;
    }
    if (mBufferValidSize) {
      ZS_ASSERT(mBufferOffset >= mBufferValidSize);
      // The base moves past the used-up block before the next read, so it matches the source's
      // position again.
      mBasePosition += mBufferValidSize;
      mBufferOffset = mBufferValidSize = 0;
    }
    // Large remainders skip the buffer and go straight to the caller; with a 4096-byte buffer that
    // starts at 8192 bytes. A short result is returned as it is. Without a destination there is
    // nowhere to write, so discarding stays on the buffered path.
    if (dst && (uint32_t)count >= 2 * mBufferSize) {
      int32_t got = mpSource->ReadSome(dst, count);
      mBasePosition += got;
      return total + got;
    }
    mBufferValidSize = (uint32_t)mpSource->ReadSome(mpBuffer, (int32_t)mBufferSize);
    mBufferOffset = 0;
    if (mBufferValidSize == 0) return total;
  }
}

int32_t ZSBufferedStream::Read(void* buffer, int32_t count) {
  int32_t got = ReadSome(buffer, count);
  if (got < count) {
    ZSStringA name = ZSTextWideToUTF8(GetNameForMessages(), -1);
    throw MyError("Cannot read %d bytes at location %08llx from %s", count, (unsigned long long)Position(),
                  name.c_str());
  }
  return got;
}

void ZSBufferedStream::Write(const void*, int32_t) { throw MyError("Buffered streams are read-only."); }

void ZSBufferedStream::Seek(int64_t position) {
  // The end of the window is included: the offset then equals the valid size, and the next read
  // refills from where the source already stands.
  if (position >= mBasePosition && position <= mBasePosition + mBufferValidSize) {
    mBufferOffset = (uint32_t)(position - mBasePosition);
    return;
  }
  mBufferOffset = mBufferValidSize = 0;
  mpSource->Seek(position);
  mBasePosition = position;
}

void ZSBufferedStream::Skip(int64_t count) {
  int64_t target = Position() + count;
  int64_t bufferedEnd = mBasePosition + mBufferValidSize;
  // A target less than one buffer past the buffered end is reached by reading on, which avoids a
  // seek. With 4096 bytes buffered from 0, a target of 5000 is read through, while 9000 seeks.
  // Targets inside the buffer go to Seek, which just moves the offset.
  if (target >= bufferedEnd && target < bufferedEnd + mBufferSize)
    Read(nullptr, (int32_t)count);
  else
    Seek(target);
}

ZSLineReader::ZSLineReader(IZSByteStream* source)
    : mpSource(source), mReadPos(0), mReadLimit(0), mBreakState(0), mpBlock(new char[4096]) {}

ZSLineReader::~ZSLineReader() { delete[] mpBlock; }

// Returns the next line without its break, or null at the end. The pointer refers to mLine and is
// good only until the next call. An empty line gives an empty string, not null.
const char* ZSLineReader::GetNextLine() {
  if (!mpSource) return nullptr;
  mLine.clear();
  for (;;) {
    if (mReadPos >= mReadLimit) {
      mReadLimit = mpSource->ReadSome(mpBlock, 4096);
      mReadPos = 0;
      if (mReadLimit <= 0) {
        mReadLimit = 0;
        // Dropping the source makes later calls return null at once. A last line without a break
        // is still delivered.
        mpSource = nullptr;
        if (mLine.empty()) return nullptr;
        mLine.push_back(0);
        return mLine.data();
      }
    }
    // The second half of a CR LF or LF CR pair is skipped on the next call, since it may lie in a
    // block not yet read. State 2 follows CR and 1 follows LF. Two equal breaks are not a pair, so
    // "a\n\nb" gives a, an empty line and b.
    if (mBreakState) {
      char other = mBreakState == 1 ? '\r' : '\n';
      mBreakState = 0;
      if (mpBlock[mReadPos] == other) ++mReadPos;
      continue;
    }
    int32_t start = mReadPos;
    while (mReadPos < mReadLimit) {
      char c = mpBlock[mReadPos];
      if (c == '\r' || c == '\n') {
        mBreakState = c == '\r' ? 2 : 1;
        mLine.insert(mLine.end(), mpBlock + start, mpBlock + mReadPos);
        ++mReadPos;
        mLine.push_back(0);
        return mLine.data();
      }
      ++mReadPos;
    }
    // The block ended inside a line; keep this piece and append the rest from the next block.
    mLine.insert(mLine.end(), mpBlock + start, mpBlock + mReadPos);
  }
}

// A destructor must not let the error escape, so a failed final write goes unnoticed here. Call
// Flush beforehand to see it.
ZSTextWriter::~ZSTextWriter() {
  try {
    Flush();
  } catch (const MyError&) {
  }
}

void ZSTextWriter::Write(const char* bytes, int32_t count) {
  while (count > 0) {
    // A full buffer is written only when more bytes arrive, so it may stay exactly full until
    // Flush.
    if (mBuffered == (int32_t)sizeof(mBuffer)) {
      mpDest->Write(mBuffer, mBuffered);
      mBuffered = 0;
    }
    int32_t n = std::min(count, (int32_t)sizeof(mBuffer) - mBuffered);
    memcpy(mBuffer + mBuffered, bytes, (size_t)n);
    mBuffered += n;
    bytes += n;
    count -= n;
  }
}

void ZSTextWriter::PutLine() { Write("\r\n", 2); }

void ZSTextWriter::PutLine(const char* text) {
  Write(text, (int32_t)strlen(text));
  PutLine();
}

// Formats directly into the free part of the buffer. If that does not fit, mBuffered is left
// unchanged, so the partial text is ignored, and the line is formatted again in scratch.
void ZSTextWriter::FormatLine(const char* format, ...) {
  va_list ap;
  bool done = false;
  if (mBuffered < 4092) {
    va_start(ap, format);
    int free = (int)sizeof(mBuffer) - mBuffered;
    int n = vsnprintf(mBuffer + mBuffered, (size_t)free, format, ap);
    va_end(ap);
    // n excludes the terminator, so n equal to free would mean the last character was cut.
    if (n >= 0 && n < free) {
      mBuffered += n;
      done = true;
    }
  }
  if (!done) {
    char scratch[3072];
    // The first vsnprintf used up the argument list, so it has to be started again.
    va_start(ap, format);
    int n = vsnprintf(scratch, sizeof(scratch), format, ap);
    va_end(ap);
    if (n > 0 && n < (int)sizeof(scratch)) Write(scratch, n);
  }
  PutLine();
}

void ZSTextWriter::Flush() {
  if (mBuffered) {
    mpDest->Write(mBuffer, mBuffered);
    // Reset only after the write returns; if it throws, the bytes remain buffered.
    mBuffered = 0;
  }
}
