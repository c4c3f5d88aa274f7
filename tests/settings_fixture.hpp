// A fresh save directory and a fresh thread context for each settings test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "context.hpp"
#include "platform/filesystem.hpp"
#include "support/test_support.hpp"

namespace qv::test {

// Points XDG_DATA_HOME at a new temporary directory for each test and puts the earlier value back
// afterwards. A test can write a file, call fresh_context() and check what a newly built context
// makes of it.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* home = std::getenv("XDG_DATA_HOME");
        old_home_ = home ? home : "";
        home_ = make_temp_dir();
        setenv("XDG_DATA_HOME", home_.c_str(), 1);
        platform::fs::set_identity("qvtest");
        fresh_context();
    }
    void TearDown() override {
        scope_.reset();
        context_.reset();
        setenv("XDG_DATA_HOME", old_home_.c_str(), 1);
        platform::fs::set_identity("qvtest");
    }

    // As a new start of the program would see the same save directory.
    void fresh_context() {
        // The scope was built on the current context, so it has to end before emplace destroys
        // that context and builds the next. TearDown keeps the same order.
        scope_.reset();
        context_.emplace();
        scope_.emplace(*context_);
    }

    std::string data_home() const { return home_; }
    std::string native(const std::string& rel) const { return platform::fs::save_directory() + "/" + rel; }
    // Gives nothing when the file cannot be opened, which keeps a missing file apart from an empty
    // one.
    std::optional<std::string> read_native(const std::string& rel) const {
        std::ifstream in(native(rel), std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void write_native(const std::string& rel, const std::string& data) const {
        std::filesystem::create_directories(std::filesystem::path(native(rel)).parent_path());
        std::ofstream out(native(rel), std::ios::binary);
        out << data;
    }

private:
    std::string old_home_, home_;
    std::optional<Context> context_;
    // Declared after context_ so that it is destroyed first.
    std::optional<Context::Scope> scope_;
};

}  // namespace qv::test
