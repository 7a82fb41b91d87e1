// Where camera frames come from: built-in test patterns and still images, each a pure
// function of the frame size and the frame number.
#pragma once

#include "media/image_file.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vboard
{

// Produces frame number k (0, 1, 2 ...) of width x height grey bytes, rows one after the
// other. The same arguments always give the same bytes.
class FrameSource
{
  public:
    // Writes frame k into frame, which holds exactly width x height bytes.
    using Render = std::function<void(std::span<std::uint8_t> frame, std::uint32_t width,
                                      std::uint32_t height, std::uint64_t k)>;

    FrameSource() = default;
    explicit FrameSource(Render render) : render_(std::move(render)) {}
    explicit operator bool() const { return static_cast<bool>(render_); }

    // Frame k into frame (width x height bytes), in place: a camera draws into its own
    // frame memory.
    void render(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                std::uint64_t k) const
    {
        render_(frame, width, height, k);
    }
    // Frame k as bytes of its own.
    std::vector<std::uint8_t> operator()(std::uint32_t width, std::uint32_t height,
                                         std::uint64_t k) const;

  private:
    Render render_;
};

struct FramePatternInfo {
    std::string_view name;
    std::string_view description; // one line, for --help
};

// The built-in patterns: ramp, bars, checker, moving, counter.
const std::vector<FramePatternInfo> &frame_patterns();

// The named built-in pattern, or nullopt for an unknown name.
std::optional<FrameSource> pattern_frame_source(std::string_view name);

// A still picture: every frame is the image fitted to the frame size (fit_grey_image).
FrameSource image_frame_source(GreyImage image);

// The pattern a camera shows when it is given no source.
inline constexpr std::string_view DEFAULT_FRAME_PATTERN = "moving";

} // namespace vboard
