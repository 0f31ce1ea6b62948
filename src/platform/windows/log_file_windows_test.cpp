// The service's log file: the Logger's lines as they are, the cap with one previous file, and
// the access rules it is made with.
#include "platform/windows/log_file_windows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/logger.h"
#include "platform/windows/os_error_windows.h"
#include "platform/windows/wide_text_windows.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"
#include "testing/windows/directory_acl_windows.h"

namespace orvo::platform {
namespace {

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class LogFileTest : public ::testing::Test {
 protected:
  std::string Read(const std::string& path) const {
    std::ifstream in(std::filesystem::path(Widen(path)), std::ios::binary);
    if (!in) return "(missing)";
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // Writes one line as the Logger does: one write, then a flush.
  static void WriteLine(LogFile& log, const std::string& line) {
    log.stream().write(line.data(), static_cast<std::streamsize>(line.size()));
    log.stream().flush();
  }

  testkit::TempDir dir_{"orvo-log"};
  const std::string path_ = dir_.path() + "\\orvo-agent.log";
  const std::string previous_ = path_ + ".1";
};

TEST_F(LogFileTest, TheLoggersLinesArriveAsOnStandardError) {
  testkit::FakeClock clock;
  testkit::FakeZone zone;
  std::ostringstream standard_error;
  {
    auto file = LogFile::Open(path_);
    ASSERT_TRUE(file.ok()) << file.error().message;
    Logger to_file(file.value()->stream(), clock, zone);
    Logger to_stream(standard_error, clock, zone);
    for (const char* message : {"ORVO Agent starting", "line\nwith a break", "shutdown"}) {
      to_file.Log(message);
      to_stream.Log(message);
    }
  }
  // "\n" ends each line, never "\r\n", and a line feed inside a message stays escaped.
  EXPECT_EQ(Read(path_), standard_error.str());
  EXPECT_EQ(Read(path_).find('\r'), std::string::npos);
  EXPECT_EQ(Read(previous_), "(missing)");
}

TEST_F(LogFileTest, AnExistingLogIsAppendedTo) {
  dir_.Write("orvo-agent.log", "from the last run\n");
  auto file = LogFile::Open(path_);
  ASSERT_TRUE(file.ok()) << file.error().message;
  WriteLine(*file.value(), "this run\n");
  EXPECT_EQ(Read(path_), "from the last run\nthis run\n");
}

TEST_F(LogFileTest, ALineThatWouldPassTheCapStartsANewFileAndKeepsOnePrevious) {
  // Lines of 10 bytes under a cap of 25: two fit, the third starts a new file.
  dir_.Write("orvo-agent.log.1", "an old previous file\n");
  auto file = LogFile::Open(path_, 25);
  ASSERT_TRUE(file.ok()) << file.error().message;
  LogFile& log = *file.value();
  WriteLine(log, "line 0001\n");
  WriteLine(log, "line 0002\n");
  EXPECT_EQ(Read(path_), "line 0001\nline 0002\n");
  EXPECT_EQ(Read(previous_), "an old previous file\n");

  WriteLine(log, "line 0003\n");
  EXPECT_EQ(Read(path_), "line 0003\n");
  EXPECT_EQ(Read(previous_), "line 0001\nline 0002\n");

  WriteLine(log, "line 0004\n");
  WriteLine(log, "line 0005\n");
  EXPECT_EQ(Read(path_), "line 0005\n");
  EXPECT_EQ(Read(previous_), "line 0003\nline 0004\n");
}

TEST_F(LogFileTest, TheCapCountsWhatTheFileHeldAtOpening) {
  dir_.Write("orvo-agent.log", "20 bytes from before");
  auto file = LogFile::Open(path_, 25);
  ASSERT_TRUE(file.ok()) << file.error().message;
  WriteLine(*file.value(), "line 0001\n");
  EXPECT_EQ(Read(path_), "line 0001\n");
  EXPECT_EQ(Read(previous_), "20 bytes from before");
}

TEST_F(LogFileTest, ALineLongerThanTheCapIsWrittenWholeIntoAFileOfItsOwn) {
  auto file = LogFile::Open(path_, 8);
  ASSERT_TRUE(file.ok()) << file.error().message;
  WriteLine(*file.value(), "a line of twenty-one\n");
  EXPECT_EQ(Read(path_), "a line of twenty-one\n");
  WriteLine(*file.value(), "short\n");
  EXPECT_EQ(Read(path_), "short\n");
  EXPECT_EQ(Read(previous_), "a line of twenty-one\n");
}

TEST_F(LogFileTest, AFolderThatIsNotThereIsNamedInTheError) {
  const std::string missing = dir_.path() + "\\no-such-folder\\orvo-agent.log";
  auto file = LogFile::Open(missing);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().message, WindowsError("open", missing, ERROR_PATH_NOT_FOUND).message);
}

TEST_F(LogFileTest, TheFileIsMadeReadableBySystemAndAdministratorsOnly) {
  auto file = LogFile::Open(path_);
  ASSERT_TRUE(file.ok()) << file.error().message;
  // The descriptor every file of the log is created with, and set on one found there.
  EXPECT_EQ(testkit::DescribeDescriptorDacl(file.value()->descriptor()),
            testkit::LogFileDaclDescription());
  const std::string stored = testkit::DescribeDacl(path_);
  if (UnderWine()) {
    // Wine 8 keeps no DACL it is given for a file: it makes one up from the Unix mode bits.
    GTEST_SKIP() << "this system does not keep the DACL it was given; it returned: " << stored;
  }
  EXPECT_EQ(stored, testkit::LogFileDaclDescription());
}

}  // namespace
}  // namespace orvo::platform
