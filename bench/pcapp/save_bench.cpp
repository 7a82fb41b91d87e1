// pcapp's saving of frames beside the plainest way to write the same files, into folders of
// their own on the same file system. Every way runs on a writer thread of its own, as pcapp's
// saving does (a new thread's file writes are slower here than the calling thread's, which
// would weigh on one side only), and the ways take turns in chunks of frames, so that a busy
// disk or processor weighs on them alike:
//   SavePgmVsBareWrites  320x240 frames through pcapp's write_frame_file into a folder opened
//                        once (an unnamed temporary, one writev, a link at the frame's name;
//                        a temporary created O_EXCL|O_NOFOLLOW and a rename where a file is
//                        there already or the file system has no unnamed files), and open,
//                        one write, close
//                        of the same bytes; and, for `bound`, the same bare writes into a
//                        temporary renamed into place: the least a write costs that never
//                        leaves half a file under a frame's name (its rate over the bare ones)
//   SavePngVsLibpng      the same as PNG, and libpng at compression level 1 without row
//                        filters, encoding into memory, then open, write, close
// Each repetition is one round and sets its own `ratio`: frames per second of pcapp's way
// over the plain way.
#include "base/replacement_file.h"
#include "frame_store.h"
#include "job_thread.h"
#include "process_runner.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <png.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

constexpr pcapp::FrameSize SIZE{320, 240};
constexpr int PGM_FRAMES = 2000, PNG_FRAMES = 400;
// Frames a way writes in one turn.
constexpr int PGM_CHUNK = 50, PNG_CHUNK = 20;

const std::vector<std::vector<uint8_t>> &two_pictures()
{
    static const auto pictures = [] {
        std::vector<std::vector<uint8_t>> p(2, std::vector<uint8_t>(SIZE.bytes()));
        for (size_t i = 0; i < SIZE.bytes(); ++i) {
            p[0][i] = static_cast<uint8_t>((i % 320) ^ (i / 320));
            p[1][i] = static_cast<uint8_t>(i * 7 + i / 320);
        }
        return p;
    }();
    return pictures;
}

const std::vector<uint8_t> &picture(int n)
{
    return two_pictures()[static_cast<size_t>(n % 2)];
}

std::string frame_path(const std::string &folder, int n, pcapp::ImageFormat format)
{
    return folder + "/" + pcapp::frame_file_name(static_cast<uint64_t>(n), format);
}

// Writes frame n into a folder; false when it could not.
using Way = std::function<bool(const std::string &folder, int n)>;

// pcapp's way, as its writer thread saves a frame: into its board's folder, opened once.
Way pcapp_way(pcapp::ImageFormat format)
{
    auto opened = std::make_shared<std::map<std::string, tobrin::base::OutputFolder>>();
    return [format, opened](const std::string &folder, int n) {
        auto at = opened->find(folder);
        if (at == opened->end()) {
            auto made = tobrin::base::open_output_folder(folder);
            if (!made)
                return false;
            at = opened->emplace(folder, std::move(made).value()).first;
        }
        return pcapp::write_frame_file(at->second,
                                       pcapp::frame_file_name(static_cast<uint64_t>(n), format),
                                       picture(n), SIZE, format) == 0;
    };
}

bool write_whole(const std::string &path, const uint8_t *bytes, size_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes, size) == static_cast<ssize_t>(size);
    return ::close(fd) == 0 && ok;
}

// open, one write, close; through_temporary: into one reused temporary, renamed into place.
Way bare_pgm_way(bool through_temporary)
{
    return [through_temporary](const std::string &folder, int n) {
        static const auto files = [] {
            std::vector<std::vector<uint8_t>> f;
            const std::string header = "P5\n320 240\n255\n";
            for (const auto &p : two_pictures()) {
                f.emplace_back(header.begin(), header.end());
                f.back().insert(f.back().end(), p.begin(), p.end());
            }
            return f;
        }();
        const auto &f = files[static_cast<size_t>(n % 2)];
        const std::string path = frame_path(folder, n, pcapp::ImageFormat::pgm);
        const std::string temporary = through_temporary ? folder + "/.t.tmp" : path;
        return write_whole(temporary, f.data(), f.size()) &&
               (!through_temporary || std::rename(temporary.c_str(), path.c_str()) == 0);
    };
}

void append_png(png_structp png, png_bytep data, png_size_t size)
{
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

void flush_png(png_structp) {}

// libpng at its fastest setting for these pictures; false when it fails.
bool encode_png(const std::vector<uint8_t> &pixels, std::vector<uint8_t> &out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    out.clear();
    png_set_write_fn(png, &out, append_png, flush_png);
    png_set_IHDR(png, info, SIZE.width, SIZE.height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    for (unsigned y = 0; y < SIZE.height; ++y)
        png_write_row(png, pixels.data() + size_t{y} * SIZE.width);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool libpng_way(const std::string &folder, int n)
{
    thread_local std::vector<uint8_t> encoded;
    return encode_png(picture(n), encoded) &&
           write_whole(frame_path(folder, n, pcapp::ImageFormat::png), encoded.data(),
                       encoded.size());
}

// Writes frames first .. first + count - 1 on the way's thread; false when one could not be.
bool write_chunk(pcapp::JobThread &thread, const Way &way, const std::string &folder, int first,
                 int count)
{
    std::atomic<int> failed{0};
    std::promise<void> written;
    for (int n = first; n < first + count; ++n)
        thread.push([&, n] {
            if (!way(folder, n))
                ++failed;
        });
    thread.push([&written] { written.set_value(); });
    written.get_future().wait();
    return failed == 0;
}

// Frames per second of each way over `frames` frames, the ways taking turns (in a turning
// order) a chunk at a time; empty when a frame could not be written. The folders go with dir.
std::vector<double> frames_per_second(const std::vector<Way> &ways, int frames, int chunk,
                                      const testsupport::TempDir &dir)
{
    std::vector<double> seconds(ways.size(), 0.0);
    std::vector<std::unique_ptr<pcapp::JobThread>> threads;
    for (size_t w = 0; w < ways.size(); ++w) {
        std::filesystem::create_directories(dir.file(std::to_string(w)));
        threads.push_back(std::make_unique<pcapp::JobThread>(static_cast<size_t>(chunk) + 1));
    }
    for (int first = 1, turn = 0; first <= frames; first += chunk, ++turn) {
        for (size_t k = 0; k < ways.size(); ++k) {
            const size_t w = (k + static_cast<size_t>(turn)) % ways.size();
            auto t0 = std::chrono::steady_clock::now();
            if (!write_chunk(*threads[w], ways[w], dir.file(std::to_string(w)), first, chunk))
                return {};
            seconds[w] +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
    }
    std::vector<double> fps;
    for (double s : seconds)
        fps.push_back(s > 0 ? frames / s : 0);
    return fps;
}

// ways[0] is pcapp's, ways[1] the plain one; a third, when given, sets `bound`.
void run_ways(benchmark::State &state, const std::vector<Way> &ways, int frames, int chunk)
{
    std::vector<double> fps;
    for (auto _ : state) {
        testsupport::TempDir dir;
        auto t0 = std::chrono::steady_clock::now();
        fps = frames_per_second(ways, frames, chunk, dir);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (fps.empty())
            return state.SkipWithError("a frame could not be written");
    }
    state.counters["pcapp_fps"] = fps[0];
    state.counters["plain_fps"] = fps[1];
    state.counters["ratio"] = fps[0] / fps[1];
    if (fps.size() > 2) {
        state.counters["renamed_fps"] = fps[2];
        state.counters["bound"] = fps[2] / fps[1];
    }
}

void BM_SavePgmVsBareWrites(benchmark::State &state)
{
    run_ways(state, {pcapp_way(pcapp::ImageFormat::pgm), bare_pgm_way(false), bare_pgm_way(true)},
             PGM_FRAMES, PGM_CHUNK);
}

void BM_SavePngVsLibpng(benchmark::State &state)
{
    run_ways(state, {pcapp_way(pcapp::ImageFormat::png), libpng_way}, PNG_FRAMES, PNG_CHUNK);
}

} // namespace

BENCHMARK(BM_SavePgmVsBareWrites)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePngVsLibpng)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
