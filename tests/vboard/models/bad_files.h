// What the readers of the board's media files share when a file is no good: an error that
// names the file, so that a user with many files knows which one to fix.
#pragma once

#include "process_runner.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vboard_test
{

struct BadFile {
    const char *name;
    std::string bytes;
};

// Writes each bad file into `dir` as NAME + extension and reads it with `read`, a call that
// gives a Result; each read fails naming the file, and so does a read of a missing file.
template <class Read>
void expect_errors_name_the_file(const testsupport::TempDir &dir, const std::vector<BadFile> &files,
                                 const std::string &extension, Read read)
{
    for (const BadFile &f : files) {
        const std::string path = dir.write(std::string(f.name) + extension, f.bytes);
        const auto result = read(path);
        ASSERT_FALSE(result) << f.name;
        EXPECT_NE(result.message().find(path), std::string::npos)
            << f.name << ": " << result.message();
    }
    const std::string missing = dir.file("missing" + extension);
    const auto result = read(missing);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.message(), missing + ": cannot open the file: No such file or directory");
}

} // namespace vboard_test
