// What the tests of the companion tool share: the built tool, a fresh
// directory to run it in, and a snapshot of every file there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/captured_run.h"
#include "support/test_platform.h"

namespace veskoran::testing {

inline const std::string kMorva = (std::filesystem::path(VESKORAN_BINARY).parent_path() / "morva").string();

// Names as the terminal gives them and as the files hold them.
constexpr char kLiSiUtf8[] = "\xE6\x9D\x8E\xE5\x9B\x9B";      // 李四
constexpr char kLiSi[] = "\xC0\xEE\xCB\xC4";                  // 李四 in GB2312
constexpr char kZhangSanUtf8[] = "\xE5\xBC\xA0\xE4\xB8\x89";  // 张三
constexpr char kZhangSan[] = "\xD5\xC5\xC8\xFD";              // 张三 in GB2312
constexpr char kWangWuUtf8[] = "\xE7\x8E\x8B\xE4\xBA\x94";    // 王五

using Snapshot = std::map<std::string, std::string>;

// The name of a table case in the test list.
template <class Case>
std::string caseLabel(const ::testing::TestParamInfo<Case>& entry) {
  return entry.param.label;
}

class MorvaTest : public ::testing::Test {
 protected:
  CapturedRun morva(const std::vector<std::string>& arguments) {
    return runCaptured(kMorva, arguments, {}, dir.path());
  }
  std::string path(const std::string& relative) const { return dir.file(relative); }
  std::string read(const std::string& relative) const { return readFileBytes(path(relative)); }
  void write(const std::string& relative, const std::string& bytes) const {
    writeFileBytes(path(relative), bytes);
  }

  // Every file below the directory with its bytes.
  Snapshot snapshot() const {
    Snapshot files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      std::string name = std::filesystem::relative(entry.path(), dir.path()).string();
      files[name] = entry.is_regular_file() ? readFileBytes(entry.path().string()) : "<dir>";
    }
    return files;
  }

  TempDir dir;
};

}  // namespace veskoran::testing
