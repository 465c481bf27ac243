// A fresh folder for a test, removed with everything in it however the test
// ends: at its last line, or where a failed ASSERT returns.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

struct TempDir {
    std::filesystem::path path; // empty when no folder could be made

    TempDir() {
        std::string name = (std::filesystem::temp_directory_path() / "maze-test-XXXXXX").string();
        if (mkdtemp(name.data()) != nullptr) {
            path = name;
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        if (!path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
};
