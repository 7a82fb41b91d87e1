// The pictures the program draws on the LCD, kept as numbered PNG files in one folder: a
// picture only when it differs from the last one written, and an index, index.jsonl, that
// says which draws each file stands for, so that no draw is lost.
#pragma once

#include "base/result.h"
#include "base/unique_fd.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vboard
{

class LcdFrames
{
  public:
    // The folder, made if missing (its parents too), with a new, empty index; a sentence
    // when it cannot be made or written to.
    static tobrin::base::Result<LcdFrames> open(const std::string &folder);

    static constexpr const char *INDEX_NAME = "index.jsonl";

    // The name of picture n (from 1): lcd-000001.png, lcd-000002.png, ...
    static std::string file_name(std::uint64_t n);

    // One draw of an LCD bitmap at board time us (microseconds): a new picture file when it
    // differs from the last one written (each file whole or not at all, a symlink at its
    // name replaced, never followed), else a repeat of it. Either way the index's line of
    // that picture is brought up to date at once:
    //   {"file":"lcd-000001.png","first_draw":1,"last_draw":3,"repeats":2,
    //    "first_us":1200,"last_us":5400}
    // The first failure is reported on standard error and ends the series: a full disk
    // does not fill the console.
    void write(std::span<const std::uint8_t> bitmap, std::uint64_t us);

    std::uint64_t written() const { return written_; } // distinct pictures
    std::uint64_t draws() const { return draws_; }
    const std::string &folder() const { return folder_; }

  private:
    LcdFrames(std::string folder, tobrin::base::UniqueFd index)
        : folder_(std::move(folder)), index_(std::move(index))
    {
    }
    int write_picture(std::span<const std::uint8_t> bitmap);
    int write_index_line();
    void fail(const std::string &name, int err);

    std::string folder_;
    tobrin::base::UniqueFd index_;
    std::vector<std::uint8_t> last_; // the bitmap of the last picture written
    std::uint64_t written_ = 0;
    std::uint64_t draws_ = 0;
    // The last picture's line in the index: where it starts, and what it says.
    off_t line_at_ = 0;
    std::uint64_t first_draw_ = 0;
    std::uint64_t first_us_ = 0;
    std::uint64_t last_us_ = 0;
    bool failed_ = false;
};

} // namespace vboard
