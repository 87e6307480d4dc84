/*
 * Follows a game's raw output on its way to the lines of its log. The parser tests feed lines one
 * by one into parse_game_output_line with a state kept between calls, so an event spread over
 * several lines comes out as a header line and further lines. The reader tests push bytes through
 * a pipe or a file into read_lines and look at line ends, bad UTF-8 and the length limit. The last
 * test joins both stages through run_output_reader and reads the result back from the instance's
 * log.
 */
#include "launch/output.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "launch/registry.hpp"

namespace cv::launch {
namespace {

// One state serves the whole input, so an event opened by one line is still open for the next; a
// raw line may give no output line at all.
std::vector<std::string> parse(const std::vector<std::string>& raw) {
  EventState state;
  std::vector<std::string> out;
  for (const auto& line : raw)
    parse_game_output_line(state, line, [&](const std::string& l) { out.push_back(l); });
  return out;
}

class OutputParse : public ::testing::Test {
 protected:
  // The event times read as UTC.
  void SetUp() override {
    const char* tz = getenv("TZ");
    // Copied into a string because the setenv below may invalidate what getenv returned; nullopt
    // lets TearDown unset the variable instead of leaving it empty.
    old_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed TZ at once, as localtime_r need not look at it
    // again.
    tzset();
  }
  void TearDown() override {
    if (old_tz_)
      setenv("TZ", old_tz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> old_tz_;
};

TEST_F(OutputParse, EventsBecomeOneHeaderLinePlusFurtherLines) {
  // The timestamp counts milliseconds: 1700000587 s leaves 80587 s after whole days of 86400 s,
  // which is 22:23:07.
  EXPECT_EQ(
      parse({R"(  <log4j:Event logger="a" timestamp="1700000587000" level="INFO" thread="Render thread">)",
             "\t<log4j:Message><![CDATA[Sound engine started]]></log4j:Message>", "</log4j:Event>"}),
      (std::vector<std::string>{"[22:23:07] [Render thread/INFO] Sound engine started"}));

  // A leading plus is accepted, and each line of the throwable comes out with one tab, whether or
  // not it had one.
  EXPECT_EQ(parse({R"(<log4j:Event timestamp="+1700000587000" level="WARN" thread="main">)",
                   "\t<log4j:Message><![CDATA[Boom]]></log4j:Message>",
                   "\t<log4j:Throwable><![CDATA[java.lang.IllegalStateException: x", "\tat a.b(C.java:1)",
                   "]]></log4j:Throwable>", "</log4j:Event>"}),
            (std::vector<std::string>{"[22:23:07] [main/WARN] Boom", "\tjava.lang.IllegalStateException: x",
                                      "\tat a.b(C.java:1)"}));
}

TEST_F(OutputParse, EventsWithoutMessagesUnusableTimesAndStrayLines) {
  EXPECT_EQ(parse({"<log4j:Event", "</log4j:Event>"}), (std::vector<std::string>{"[] [/] "}));
  // Fractions, bare or doubled signs and a number too large for 64 bits leave only the time empty;
  // level and thread still appear.
  for (const char* ts : {"17.5", "", "-", "+", "99999999999999999999", "+-5"})
    EXPECT_EQ(parse({std::string("<log4j:Event timestamp=\"") + ts + "\" level=\"WARN\" thread=\"main\">",
                     "</log4j:Event>"}),
              (std::vector<std::string>{"[] [main/WARN] "}))
        << ts;
  // Before the epoch the seconds round down.
  EXPECT_EQ(parse({R"(<log4j:Event timestamp="-1" thread="t" level="L">)", "</log4j:Event>"}).front(),
            "[23:59:59] [t/L] ");
  // Outside an event everything passes unchanged, a stray closing line included.
  EXPECT_EQ(parse({"  indented plain line", "</log4j:Event>", ""}),
            (std::vector<std::string>{"  indented plain line", "</log4j:Event>", ""}));
}

TEST_F(OutputParse, ANewEventDropsTheOpenOne) {
  // The first event is never closed, so its message is lost; the blank line inside the second adds
  // nothing.
  EXPECT_EQ(
      parse({R"(<log4j:Event thread="a" level="INFO">)", "<log4j:Message><![CDATA[lost]]></log4j:Message>",
             R"(<log4j:Event thread="b" level="INFO">)",
             "  <log4j:Message><![CDATA[kept]]></log4j:Message>  ", "   ", "</log4j:Event>"}),
      (std::vector<std::string>{"[] [b/INFO] kept"}));
  EXPECT_EQ(event_attribute(R"(<x sublevel="1" level="2">)", "level"), "1");  // a plain substring search
  EXPECT_EQ(event_attribute(R"(<x level="unterminated)", "level"), "unterminated");
}

// Runs the reader over what a writer thread puts into a pipe.
std::vector<std::string> read_all(const std::string& bytes) {
  int fd[2];
  EXPECT_EQ(::pipe(fd), 0);
  // Writes on its own thread because a pipe holds a limited amount: with a long text, a write on
  // the reading thread would block for good.
  std::thread writer([&] {
    size_t off = 0;
    while (off < bytes.size()) {
      // A write may take fewer bytes than offered, so the loop goes on from the offset reached.
      ssize_t n = ::write(fd[1], bytes.data() + off, bytes.size() - off);
      if (n <= 0) break;
      off += size_t(n);
    }
    ::close(fd[1]);
  });
  std::vector<std::string> lines;
  read_lines(fd[0], [&](std::string_view l) { lines.emplace_back(l); });
  writer.join();
  return lines;
}

TEST(OutputRead, LinesEndsAndBadBytes) {
  // Only the one carriage return right before the line feed is dropped, so "c\r\r\n" keeps its
  // first; the last line needs no line feed.
  EXPECT_EQ(read_all("a\r\nb\n\nc\r\r\nlast"), (std::vector<std::string>{"a", "b", "", "c\r", "last"}));
  // A byte that is not UTF-8 is replaced and the reading goes on.
  EXPECT_EQ(read_all("bad \xff byte\nnext\n"), (std::vector<std::string>{"bad \xEF\xBF\xBD byte", "next"}));
}

TEST(OutputRead, LongLinesAreCutAndTheRestCounted) {
  std::string huge(kMaxLineBytes - 1, 'x');
  huge += "\xC5\xBE";  // a two-byte character across the cut
  huge += std::string(100'000, 'y');
  auto lines = read_all(huge + "\r\nshort\n" + std::string(kMaxLineBytes + 5, 'z'));
  ASSERT_EQ(lines.size(), 3u);
  // The two-byte character does not fit into the one byte left, so it is cut whole: 2 + 100000 =
  // 100002, with the carriage return not counted.
  EXPECT_EQ(lines[0], std::string(kMaxLineBytes - 1, 'x') + " … [100002 bytes cut]");
  EXPECT_EQ(lines[1], "short");
  EXPECT_EQ(lines[2], std::string(kMaxLineBytes, 'z') + " … [5 bytes cut]");
}

// Runs the reader over a file, whose reads all come in full pieces from its start.
std::vector<std::string> read_file_lines(const std::string& bytes) {
  FILE* f = ::tmpfile();
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ::fflush(f);
  // The duplicate keeps the unnamed file alive after fclose, and shares its offset, which is why
  // it is moved back to the start.
  const int fd = ::dup(::fileno(f));
  ::fclose(f);
  ::lseek(fd, 0, SEEK_SET);
  std::vector<std::string> lines;
  read_lines(fd, [&](std::string_view l) { lines.emplace_back(l); });
  return lines;
}

TEST(OutputRead, ACarriageReturnEndingOneReadIsNotCountedAsCut) {
  // The carriage return is the last byte of one read and its line feed the first of the next.
  const size_t cr_at = 9 * kReadBufferBytes - 1;
  ASSERT_GT(cr_at, kMaxLineBytes);
  const auto lines = read_file_lines(std::string(cr_at, 'x') + "\r\nnext\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            std::string(kMaxLineBytes, 'x') + fmt::format(" … [{} bytes cut]", cr_at - kMaxLineBytes));
  EXPECT_EQ(lines[1], "next");
}

TEST(OutputRead, ReaderFeedsTheRingOfItsInstance) {
  int fd[2];
  ASSERT_EQ(::pipe(fd), 0);
  const std::string text =
      "plain\n<log4j:Event thread=\"main\" level=\"INFO\">\n"
      "<log4j:Message><![CDATA[hello]]></log4j:Message>\n</log4j:Event>\n";
  // The short text fits into the pipe's buffer, so it can be written before the reader runs.
  ASSERT_EQ(::write(fd[1], text.data(), text.size()), ssize_t(text.size()));
  ::close(fd[1]);
  reset_game_log("reader-test");
  run_output_reader(fd[0], "reader-test");
  auto lines = instance_log_lines("reader-test");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "plain");
  // Compares from the first "] [" on, which leaves out the time part.
  EXPECT_EQ(lines[1].substr(lines[1].find("] [")), "] [main/INFO] hello");
}

}  // namespace
}  // namespace cv::launch
