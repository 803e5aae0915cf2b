#pragma once
// A data folder of the test's own (not created), and a fixed machine name, so the default
// settings are the same on every machine.

#include <filesystem>

#include "core/environment_fixture.hpp"
#include "core/temp_folder_fixture.hpp"

class DataFolderTest : public TempFolderTest {
 protected:
  DataFolderTest() {
    environment.set("COMPUTERNAME", "TEST-PC");
    environment.set("HOSTNAME", std::nullopt);
  }

  std::filesystem::path settings_file() const { return data / "settings.json"; }

  ScopedEnvironment environment;
  std::filesystem::path data = dir / "data";
};
