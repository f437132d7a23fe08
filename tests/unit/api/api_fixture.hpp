#pragma once
// Helpers for the service client's tests: a temporary folder, and an isolated environment that points
// the client at a local simulator with known credentials.

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "base/env.hpp"

namespace apitest {

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("ostrel-api-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace apitest
