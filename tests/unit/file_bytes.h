// file_bytes.h: whole files read and written by the unit tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// The bytes of the file, "" when it cannot be opened.
inline std::string read_file(const std::string& name) {
    std::string bytes;
    if (FILE* f = std::fopen(name.c_str(), "rb")) {
        for (int c; (c = std::fgetc(f)) != EOF;) bytes += static_cast<char>(c);
        std::fclose(f);
    }
    return bytes;
}

inline void write_file(const std::string& name, const std::string& bytes) {
    FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}
