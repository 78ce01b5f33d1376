// A fresh temporary directory per test, removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempDir : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX in place and creates the directory, so root receives the
    // completed unique path.
    void SetUp() override
    {
        char tmpl[] = "/tmp/swapi_util.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during TearDown. The error
        // is ignored.
        std::filesystem::remove_all(root, ec);
    }
    // rel is appended after "/" as given, with no normalization.
    std::string P(const std::string& rel) const { return root + "/" + rel; }
    void Write(const std::string& rel, const std::string& bytes) const
    {
        // The temporary stream is flushed and closed at the end of the statement, so a Read that
        // follows sees the bytes.
        std::ofstream(P(rel), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& rel) const
    {
        std::ifstream in(P(rel), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool IsDir(const std::string& rel) const { return std::filesystem::is_directory(P(rel)); }

    std::string root;
};
