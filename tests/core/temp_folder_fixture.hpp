/*
 * Reads and writes whole files as raw bytes, and names each test's folder after the process, suite
 * and test so that parallel runs do not share one.
 */
#pragma once
// A fresh folder for each test, removed afterwards, and plain file helpers for the tests.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

// A file that cannot be opened gives an empty string, just as an empty file does.
inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class TempFolderTest : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() / unique_name();

  void SetUp() override {
    // Clears leftovers of an earlier run that had the same name.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

 private:
  static std::string unique_name() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "brindle-" + std::to_string(::getpid()) + "-" + test->test_suite_name() +
                       "-" + test->name();
    // Parameterised tests have slashes in their names, which would otherwise create nested
    // folders.
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
  }
};
