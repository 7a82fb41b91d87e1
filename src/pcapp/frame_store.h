// Where frames are saved and how: one folder a board, one numbered file a frame.
#pragma once

#include "base/replacement_file.h"
#include "options.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace pcapp
{

// "board-<n>-<address>", the address made safe for a file name (IPv6 colons become '-').
std::string board_folder_name(unsigned board, const std::string &peer_address);

// "frame-<6-digit number>.pgm" or ".png"; numbers past 999999 simply grow wider.
std::string frame_file_name(uint64_t frame, ImageFormat format);

// Writes an 8-bit grey image. Returns 0 or -errno (-EIO when the encoder fails). `taken`, when
// given, is called once the pixels are no longer needed (in the file's temporary, or encoded),
// before the file is complete, so that their buffer can take the next frame meanwhile; on
// every path, once.
int write_frame_file(const std::string &path, std::span<const uint8_t> pixels, FrameSize size,
                     ImageFormat format, const std::function<void()> &taken = nullptr);
// The same for the file `name` of a folder opened once.
int write_frame_file(const tobrin::base::OutputFolder &folder, const std::string &name,
                     std::span<const uint8_t> pixels, FrameSize size, ImageFormat format,
                     const std::function<void()> &taken = nullptr);

} // namespace pcapp
