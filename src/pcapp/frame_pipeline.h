// Where a board's frames are saved: a writer thread with a queue of its own, shared by the
// boards of one worker thread, so that the thread that receives frames never waits for the
// disk.
#pragma once

#include "frame_store.h"
#include "job_thread.h"
#include "options.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace pcapp
{

// Saves one frame: 0, or -errno; calls `taken` once the pixels are no longer needed, as
// write_frame_file does (or a stand-in in tests).
using SaveFrame =
    std::function<int(const tobrin::base::OutputFolder &folder, const std::string &name,
                      std::span<const uint8_t> pixels, FrameSize size, ImageFormat format,
                      const std::function<void()> &taken)>;

inline int save_in_folder(const tobrin::base::OutputFolder &folder, const std::string &name,
                          std::span<const uint8_t> pixels, FrameSize size, ImageFormat format,
                          const std::function<void()> &taken)
{
    return write_frame_file(folder, name, pixels, size, format, taken);
}

struct FramePipeline {
    // boards: the most boards that share the pipeline. The writer's queue holds at most the
    // two frame buffers of each: a board whose buffers both wait for the writer gets its next
    // capture only when one has been written (its file is finished meanwhile), so when the
    // disk is slower than the stream the stream waits, and no frame is dropped.
    FramePipeline(unsigned boards, bool saving, SaveFrame save_frame = save_in_folder)
        : save(std::move(save_frame))
    {
        if (saving)
            writer.emplace(2 * size_t{boards});
    }

    SaveFrame save;                  // before the writer, which uses it to the end
    std::optional<JobThread> writer; // none without --out
};

} // namespace pcapp
