#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "testsupport/build_paths.h"
#include "testsupport/temp_dir.h"

namespace {

std::filesystem::path Program() {
  return qmtest::BinaryDir() / "bin" / "quillmere";
}

struct Output {
  int status = -1;
  std::string text;
};

// Runs `quillmere serve` with `arguments`, standard error folded into the output.
Output Serve(const std::string& arguments) {
  Output output;
  std::string command = "'" + Program().string() + "' serve " + arguments + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    output.text.append(buffer.data(), n);
  }
  output.status = ::pclose(pipe);
  return output;
}

TEST(ServeCommand, RefusesAPortOutOfRangeAndFailsLoudlyWithoutItsPortFile) {
  qmtest::TempDir dir;
  std::filesystem::create_directories(dir / "root");
  for (const char* port : {"99999", "-1", "65536"}) {
    SCOPED_TRACE(port);
    Output output = Serve("'" + (dir / "root").string() + "' --port " + port);
    EXPECT_NE(output.status, 0) << output.text;
    EXPECT_EQ(output.text.find("serving"), std::string::npos) << output.text;
  }
  auto port_file = dir / "missing" / "port";
  Output output =
      Serve("'" + (dir / "root").string() + "' --port 0 --port-file '" + port_file.string() + "'");
  EXPECT_NE(output.status, 0);
  EXPECT_NE(output.text.find(port_file.string()), std::string::npos) << output.text;
  EXPECT_FALSE(std::filesystem::exists(port_file));
}

}  // namespace
