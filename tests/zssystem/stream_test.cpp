// Memory, buffered and line streams and the text writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zs/system/stream.h"

namespace {

// A seekable source that records the source calls the buffer makes.
class CountingSource : public IZSSeekableStream {
 public:
  // mem_ is declared before data_ and so is constructed first, when data_ holds nothing yet. It
  // therefore starts empty and is given the bytes in the body, after data_ has taken the string
  // over.
  explicit CountingSource(std::string data) : mem_(nullptr, 0), data_(std::move(data)) {
    mem_ = ZSMemoryStream(data_.data(), (int32_t)data_.size());
  }
  const WCHAR* GetNameForMessages() override { return u"source"; }
  int64_t Position() override { return mem_.Position(); }
  // Not counted: reads and lastRead follow ReadSome alone, so a buffer that filled itself through
  // Read would leave both at zero.
  int32_t Read(void* b, int32_t n) override { return mem_.Read(b, n); }
  int32_t ReadSome(void* b, int32_t n) override {
    ++reads;
    lastRead = n;
    return mem_.ReadSome(b, n);
  }
  void Write(const void* b, int32_t n) override { mem_.Write(b, n); }
  int64_t Length() override { return mem_.Length(); }
  void Seek(int64_t p) override {
    ++seeks;
    mem_.Seek(p);
  }
  int reads = 0, seeks = 0, lastRead = 0;

 private:
  ZSMemoryStream mem_;
  std::string data_;
};

class Sink : public IZSByteStream {
 public:
  const WCHAR* GetNameForMessages() override { return u"sink"; }
  int64_t Position() override { return (int64_t)data.size(); }
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t ReadSome(void*, int32_t) override { return 0; }
  void Write(const void* b, int32_t n) override {
    writes.push_back(n);
    data.append((const char*)b, (size_t)n);
  }
  std::string data;
  std::vector<int> writes;
};

// A null pointer from GetNextLine ends the loop, while an empty line is a valid pointer to an
// empty text and is kept. Each line is copied into a std::string before the next call.
std::vector<std::string> Lines(const std::string& bytes) {
  ZSMemoryStream m(bytes.data(), (int32_t)bytes.size());
  ZSLineReader r(&m);
  std::vector<std::string> out;
  while (const char* l = r.GetNextLine()) out.push_back(l);
  return out;
}

TEST(ZSLineReader, EveryBreakKindEndsOneLine) {
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Lines("a\r\nb\n\rc"));
  // Two equal break characters are two breaks, with an empty line between them, whereas the mixed
  // pairs above count as one.
  EXPECT_EQ((std::vector<std::string>{"a", "", "b"}), Lines("a\r\rb"));
  // A break at the very end closes the last line and opens no empty one after it.
  EXPECT_EQ((std::vector<std::string>{"x", "y"}), Lines("x\r\ny\r\n"));
  EXPECT_TRUE(Lines("").empty());
  std::string longLine(10000, 'q');
  EXPECT_EQ((std::vector<std::string>{longLine, "z"}), Lines(longLine + "\nz"));
}

TEST(ZSMemoryStream, SeekBoundsAndReadOnly) {
  char ten[10] = {};
  ZSMemoryStream m(ten, 10);
  // A position equal to the length is valid; reading there yields 0 bytes instead of an error.
  m.Seek(10);
  char b;
  EXPECT_EQ(0, m.ReadSome(&b, 1));
  for (int64_t bad : {11, -1}) {
    try {
      m.Seek(bad);
      FAIL();
    } catch (const MyError& e) {
      EXPECT_STREQ("Invalid seek position", e.gets());
    }
  }
  EXPECT_THROW(m.Write(ten, 1), MyError);
  // Two bytes remain from position 8, so Read, which must deliver all three, throws.
  m.Seek(8);
  EXPECT_THROW(m.Read(ten, 3), MyError);
}

TEST(ZSBufferedStream, SeeksInsideTheBufferStayOffTheSource) {
  CountingSource src(std::string(20000, 'x'));
  ZSBufferedStream b(&src, 4096);
  char c;
  // One byte is asked for, but the source is read once to fill the buffer, which then covers
  // positions 0 to 4096.
  b.Read(&c, 1);
  EXPECT_EQ(1, src.reads);
  b.Seek(0);
  b.Seek(4096);  // just past the last valid byte
  EXPECT_EQ(0, src.seeks);
  b.Seek(4097);
  EXPECT_EQ(1, src.seeks);
  std::vector<char> big(8192);
  int before = src.reads;
  // The seek left nothing buffered and the request exceeds the 4096-byte buffer, so one source
  // call serves all of it.
  EXPECT_EQ(8192, b.ReadSome(big.data(), 8192));
  EXPECT_EQ(before + 1, src.reads);
  EXPECT_EQ(8192, src.lastRead);  // straight from the source
  EXPECT_EQ(4097 + 8192, b.Position());
  b.Skip(100);
  EXPECT_EQ(4097 + 8192 + 100, b.Position());
  EXPECT_THROW(b.Write(&c, 1), MyError);
}

TEST(ZSTextWriter, WritesFullBuffersAndFlushesOnDestruction) {
  Sink sink;
  {
    ZSTextWriter w(&sink);
    // 4095 bytes plus the '\r' of PutLine make exactly 4096 and go out in one write. The '\n'
    // stays in the writer, and the text "n=5" joins it until the destructor runs, so the sink must
    // outlive the writer.
    std::string filler(4095, 'f');
    w.Write(filler.data(), (int32_t)filler.size());
    w.PutLine();
    ASSERT_EQ(1u, sink.writes.size());
    EXPECT_EQ(4096, sink.writes[0]);
    EXPECT_EQ('\r', sink.data.back());
    w.FormatLine("n=%d", 5);
  }
  EXPECT_EQ(std::string(4095, 'f') + "\r\nn=5\r\n", sink.data);
}

}  // namespace
