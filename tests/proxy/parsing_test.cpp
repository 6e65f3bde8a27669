/*
 * Pins down how request lines, header blocks and HTTP dates are read, and how a partial response's
 * header is rewritten for the whole resource. Many tests run a table of inputs against one
 * function, malformed input included, and print the input on failure. Two rules for blocks that
 * hold several responses stand side by side: FindHeaderValue reads the first response, FinalStatus
 * and FinalResponse the last.
 */
#include <gtest/gtest.h>

#include "proxy/entry/http_header.h"
#include "proxy/server/request.h"
#include "proxy/upstream/transfer_sinks.h"
#include "proxy/upstream/upstream.h"

namespace proxy {

namespace {

// Expected strings are empty where the parser should leave a field unset. A refused line can still
// report its method.
struct RequestCase {
  const char* line;
  const char* method;
  const char* target;
  const char* fileName;
};

TEST(ParseRequestLine, Cases) {
  // The rows tell apart three results: a target with a file name, a target without one (a query,
  // no directory before the name, or a trailing slash), and no target at all (no HTTP version, or
  // a method other than GET). Two blanks after the method are accepted.
  const RequestCase cases[] = {
      {"GET /host/videos/a.flv HTTP/1.1\r\n", "GET", "host/videos/a.flv", "a.flv"},
      {"GET /host/crossdomain.xml HTTP/1.1\r\n", "GET", "host/crossdomain.xml", "crossdomain.xml"},
      {"GET /crossdomain.xml HTTP/1.1\r\n", "GET", "crossdomain.xml", ""},
      {"GET /host/crossdomain.xml?x=1 HTTP/1.1\r\n", "GET", "host/crossdomain.xml?x=1", ""},
      {"GET  /host/a.flv HTTP/1.1\r\n", "GET", "host/a.flv", "a.flv"},
      {"GET /host/a.flv\r\n", "GET", "", ""},
      {"POST /host/a.flv HTTP/1.1\r\n", "POST", "", ""},
      {"GE", "", "", ""},
      {"", "", "", ""},
      {"GET /host/dir/ HTTP/1.1\r\n", "GET", "host/dir/", ""},
  };
  for (const RequestCase& c : cases) {
    ParsedRequest r = ParseRequestLine(c.line);
    EXPECT_EQ(r.method, c.method) << c.line;
    EXPECT_EQ(r.target, c.target) << c.line;
    EXPECT_EQ(r.fileName, c.fileName) << c.line;
  }
}

constexpr char kBlock[] =
    "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\nLast-Modified: Wed, 01 Jan 2003 00:00:00 GMT\r\n\r\n";

TEST(FindHeaderValue, FindsValuesWithTheirPositions) {
  std::string value;
  size_t position = 0, length = 0;
  ASSERT_TRUE(FindHeaderValue(kBlock, "Content-Length", &value, &position, &length));
  EXPECT_EQ(value, "1234");
  // The status line takes 15 + 2 bytes and "Content-Length: " another 16, so the value starts at
  // 33. Position and length describe the value alone, without the blank before it or the line end.
  EXPECT_EQ(position, 33u);
  EXPECT_EQ(length, 4u);
  ASSERT_TRUE(FindHeaderValue(kBlock, "Last-Modified", &value));
  EXPECT_EQ(value, "Wed, 01 Jan 2003 00:00:00 GMT");
}

// Names in any case (HTTP/2 gateways send them in lower case), values with
// or without blanks around them.
TEST(FindHeaderValue, NamesInAnyCaseAndValuesWithoutTheirBlanks) {
  const std::string block =
      "HTTP/1.1 200 OK\r\ncontent-length:1234\r\nLAST-MODIFIED:  Wed, 01 Jan 2003 00:00:00 GMT \t\r\n\r\n";
  std::string value;
  size_t position = 0, length = 0;
  ASSERT_TRUE(FindHeaderValue(block, "Content-Length", &value, &position, &length));
  EXPECT_EQ(value, "1234");
  // Position and length must match the trimmed value, so that a caller can cut it out of the block
  // or replace it in place.
  EXPECT_EQ(block.substr(position, length), "1234");
  ASSERT_TRUE(FindHeaderValue(block, "Last-Modified", &value));
  EXPECT_EQ(value, "Wed, 01 Jan 2003 00:00:00 GMT");
}

struct MissCase {
  std::string block;
  const char* name;
};

TEST(FindHeaderValue, Misses) {
  // The first row asks for the status line's own text, which is not a header name. The NUL row
  // needs its explicit length, 17 + 1 + 6 + 2 = 26, because a string built from the bare literal
  // would stop at the NUL and lose the header behind it.
  const MissCase cases[] = {
      {kBlock, "HTTP/1.1 200 OK"},
      {"", "X"},
      {"ab", "X"},
      {"HTTP/1.1 200 OK\r\nX: 1\r\n", "X"},  // no blank line: the last line is not reached
      {std::string("HTTP/1.1 200 OK\r\n\0X: 1\r\n\r\n", 26), "X"},  // nothing after a NUL counts
  };
  for (const MissCase& c : cases) EXPECT_FALSE(FindHeaderValue(c.block, c.name, nullptr)) << c.name;
}

TEST(FindHeaderValue, FirstResponseWinsAndLaterColonsStayInTheValue) {
  const std::string redirect =
      "HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: /x\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n";
  std::string value;
  ASSERT_TRUE(FindHeaderValue(redirect, "Content-Length", &value));
  // The redirect's own length is returned, not the 99 of the response that follows it.
  EXPECT_EQ(value, "0");
  ASSERT_TRUE(FindHeaderValue("HTTP/1.1 200 OK\r\nX-Time: 12:30\r\n\r\n", "X-Time", &value));
  EXPECT_EQ(value, "12:30");
  ASSERT_TRUE(FindHeaderValue("HTTP/1.1 200 OK\r\nEmpty:\r\n\r\n", "Empty", &value));
  // An empty value counts as found: the call returns true, which sets it apart from a missing
  // header.
  EXPECT_EQ(value, "");
}

// Lines that end in LF alone (a careless upstream) keep their whole value,
// the last line before the blank one included.
TEST(FindHeaderValue, BareLineFeedsKeepWholeValues) {
  const std::string block =
      "HTTP/1.1 200 OK\nContent-Length: 3000000\nX-Time: 12:30\nLast-Modified: Wed, 01 Jan 2003 00:00:00 GMT\n\n";
  std::string value;
  size_t position = 0, length = 0;
  ASSERT_TRUE(FindHeaderValue(block, "Content-Length", &value, &position, &length));
  // Taking two bytes off each line end, as if it were CRLF, would turn this into 300000, a wrong
  // length that still looks plausible.
  EXPECT_EQ(value, "3000000");
  EXPECT_EQ(block.substr(position, length), "3000000");
  ASSERT_TRUE(FindHeaderValue(block, "X-Time", &value));
  EXPECT_EQ(value, "12:30");
  ASSERT_TRUE(FindHeaderValue(block, "Last-Modified", &value));
  EXPECT_EQ(value, "Wed, 01 Jan 2003 00:00:00 GMT");
}

TEST(MemorySink, AppendsEveryCall) {
  std::string buffer;
  char a[] = "abc", b[] = "defg";
  EXPECT_EQ(MemorySink(a, 1, 3, &buffer), 3u);
  // Size times count gives the bytes, 2 * 2 = 4. The sink returns that product, which is how
  // libcurl learns that everything was taken.
  EXPECT_EQ(MemorySink(b, 2, 2, &buffer), 4u);
  EXPECT_EQ(buffer, "abcdefg");
  EXPECT_EQ(buffer.c_str()[7], '\0');
}

TEST(FinalStatus, TheLastResponseOfABlockCounts) {
  EXPECT_EQ(FinalStatus("HTTP/1.1 200 OK\r\nA: b\r\n\r\n"), 200);
  const std::string redirected = "HTTP/1.1 302 Found\r\nX: first\r\n\r\nHTTP/1.1 500 Oops\r\nX: final\r\n\r\n";
  EXPECT_EQ(FinalStatus(redirected), 500);
  EXPECT_EQ(FinalResponse(redirected), "HTTP/1.1 500 Oops\r\nX: final\r\n\r\n");
  // Zero stands for no readable status: an empty block, a missing code, a code with a letter in
  // it, or a line that does not begin as HTTP.
  for (const char* broken : {"", "HTTP/1.1", "HTTP/1.1 2x0 OK\r\n\r\n", "garbage 200\r\n\r\n"})
    EXPECT_EQ(FinalStatus(broken), 0) << broken;
}

TEST(ParseHttpDate, DatesAndNonDates) {
  // Seconds since 1970 in UTC: 12053 days * 86400 = 1041379200. A result that depended on the
  // local time zone would fail here on machines set to another one.
  EXPECT_EQ(ParseHttpDate("Wed, 01 Jan 2003 00:00:00 GMT"), 1041379200);
  EXPECT_EQ(ParseHttpDate("not a date"), -1);
}

}  // namespace

// A ranged probe's answer becomes the header of the whole movie: the reply
// and the .head name the version and the length of the whole resource.
TEST(WholeResourceHeader, RangedAnswersBecomeTheWholeResources) {
  struct Case {
    std::string block, expected;  // expected empty: refused, the block unchanged
  };
  // In the first row the length becomes the total after the slash, 119269895 instead of 65536, the
  // status becomes 200 OK, and Content-Range goes, while other lines keep their order. The second
  // row has the range ahead of the length, so the rewrite may not rely on their order.
  const Case cases[] = {
      {"HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\nContent-Length: 65536\r\nLast-Modified: Wed, 01 Jan "
       "2003 00:00:00 GMT\r\nContent-Range: bytes 0-65535/119269895\r\nETag: \"a-b\"\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 119269895\r\nLast-Modified: Wed, 01 Jan 2003 "
       "00:00:00 GMT\r\nETag: \"a-b\"\r\n\r\n"},
      {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\nContent-Length: 10\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"},
      {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/*\r\nContent-Length: 10\r\n\r\n", ""},  // total unknown
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", ""},
      {"HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    // The function edits the block in place, so each case works on a copy and a refusal can be
    // compared with the untouched input.
    std::string block = c.block;
    EXPECT_EQ(WholeResourceHeader(&block), !c.expected.empty()) << c.block;
    EXPECT_EQ(block, c.expected.empty() ? c.block : c.expected);
  }
}

}  // namespace proxy
