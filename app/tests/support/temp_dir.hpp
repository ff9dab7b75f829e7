/*
 * A test fixture that gives each test its own directory under the system's temporary one. Set-up
 * creates it before the test body and tear-down deletes it with all it holds; the helpers read and
 * write whole files byte for byte.
 */
#pragma once
// A fresh directory per test, removed afterwards, and small file helpers.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "app/src/runtime/logging.hpp"

namespace wrenfold::testing {

class TempDirTest : public ::testing::Test {
protected:
    // A derived fixture that overrides this must call it, or `dir_` stays empty.
    void SetUp() override {
        wrenfold::log::set_filter("wrenfold=info");
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() /
               ("wrenfold-config-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        // The error code form does not throw when the file system refuses, so a leftover directory
        // does not fail the test.
        std::filesystem::remove_all(dir_, ec);
    }

    static std::string slurp(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        // A file that cannot be opened reads as an empty string.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void spit(const std::filesystem::path& p, const std::string& bytes) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::size_t entries_in_dir() const {
        // Counts direct entries only; a subdirectory is one, whatever it holds.
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()));
    }

    std::filesystem::path dir_;
};

}  // namespace wrenfold::testing
