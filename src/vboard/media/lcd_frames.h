// Every picture the program draws on the LCD, kept as numbered PNG files in one folder.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <span>
#include <string>

namespace vboard
{

class LcdFrames
{
  public:
    // The folder, made if missing (its parents too); a sentence when it cannot be made or
    // written to.
    static tobrin::base::Result<LcdFrames> open(const std::string &folder);

    // The name of picture n (from 1): lcd-000001.png, lcd-000002.png, ...
    static std::string file_name(std::uint64_t n);

    // Writes the next picture from an LCD bitmap (each file whole or not at all, a symlink
    // at its name replaced, never followed). The first failure is reported on standard
    // error and ends the series: a full disk does not fill the console.
    void write(std::span<const std::uint8_t> bitmap);

    std::uint64_t written() const { return written_; }
    const std::string &folder() const { return folder_; }

  private:
    explicit LcdFrames(std::string folder) : folder_(std::move(folder)) {}

    std::string folder_;
    std::uint64_t written_ = 0;
    bool failed_ = false;
};

} // namespace vboard
