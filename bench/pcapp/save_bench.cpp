// pcapp's saving of frames beside the plainest way to write the same files, in the same
// round, into fresh folders of the same file system:
//   SavePgmVsBareWrites  320x240 frames through pcapp's writer (its job thread and
//                        write_frame_file: a temporary created O_EXCL|O_NOFOLLOW, one writev,
//                        a rename), and open, one write, close of the same bytes; beside them
//                        the same bare writes into a temporary renamed into place, the least
//                        a write that never leaves half a file under a frame's name costs
//                        (`bound`: its rate over the bare writes')
//   SavePngVsLibpng      the same as PNG, and libpng at compression level 1 without row
//                        filters, encoding into memory, then open, write, close
// Each repetition is one round and sets its own `ratio` (frames per second of pcapp's way
// over the plain way); the order of the two alternates from round to round.
#include "frame_store.h"
#include "job_thread.h"
#include "process_runner.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <png.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

constexpr pcapp::FrameSize SIZE{320, 240};
constexpr int PGM_FRAMES = 1000;
constexpr int PNG_FRAMES = 300;

std::vector<std::vector<uint8_t>> two_pictures()
{
    std::vector<std::vector<uint8_t>> p(2, std::vector<uint8_t>(SIZE.bytes()));
    for (size_t i = 0; i < SIZE.bytes(); ++i) {
        p[0][i] = static_cast<uint8_t>((i % 320) ^ (i / 320));
        p[1][i] = static_cast<uint8_t>(i * 7 + i / 320);
    }
    return p;
}

std::string frame_path(const std::string &folder, int n, pcapp::ImageFormat format)
{
    return folder + "/" + pcapp::frame_file_name(static_cast<uint64_t>(n), format);
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Frames per second through pcapp's writer: queued as the sessions queue them, each on its
// own buffer, until the writer has saved them all.
double pcapp_fps(const std::string &folder, pcapp::ImageFormat format, int frames)
{
    const auto pictures = two_pictures();
    std::filesystem::create_directories(folder);
    int failed = 0;
    auto t0 = std::chrono::steady_clock::now();
    {
        pcapp::JobThread writer(2);
        for (int n = 1; n <= frames; ++n)
            writer.push([&, n] {
                if (pcapp::write_frame_file(frame_path(folder, n, format), pictures[n % 2], SIZE,
                                            format) != 0)
                    ++failed;
            });
    } // the writer saves what is queued before it goes
    const double s = seconds_since(t0);
    return failed == 0 && s > 0 ? frames / s : 0;
}

bool write_whole(const std::string &path, const uint8_t *bytes, size_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes, size) == static_cast<ssize_t>(size);
    return ::close(fd) == 0 && ok;
}

// through_temporary: each file written under a temporary name and renamed into place.
double bare_pgm_fps(const std::string &folder, int frames, bool through_temporary = false)
{
    const auto pictures = two_pictures();
    std::vector<std::vector<uint8_t>> files;
    for (const auto &p : pictures) {
        std::string header = "P5\n320 240\n255\n";
        std::vector<uint8_t> f(header.begin(), header.end());
        f.insert(f.end(), p.begin(), p.end());
        files.push_back(std::move(f));
    }
    std::filesystem::create_directories(folder);
    auto t0 = std::chrono::steady_clock::now();
    for (int n = 1; n <= frames; ++n) {
        const auto &f = files[static_cast<size_t>(n % 2)];
        const std::string path = frame_path(folder, n, pcapp::ImageFormat::pgm);
        const std::string temporary = through_temporary ? folder + "/.t.tmp" : path;
        if (!write_whole(temporary, f.data(), f.size()) ||
            (through_temporary && std::rename(temporary.c_str(), path.c_str()) != 0))
            return 0;
    }
    const double s = seconds_since(t0);
    return s > 0 ? frames / s : 0;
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

double libpng_fps(const std::string &folder, int frames)
{
    const auto pictures = two_pictures();
    std::filesystem::create_directories(folder);
    std::vector<uint8_t> encoded;
    auto t0 = std::chrono::steady_clock::now();
    for (int n = 1; n <= frames; ++n) {
        if (!encode_png(pictures[static_cast<size_t>(n % 2)], encoded) ||
            !write_whole(frame_path(folder, n, pcapp::ImageFormat::png), encoded.data(),
                         encoded.size()))
            return 0;
    }
    const double s = seconds_since(t0);
    return s > 0 ? frames / s : 0;
}

template <typename Pcapp, typename Plain>
void run_pair(benchmark::State &state, Pcapp pcapp, Plain plain)
{
    static int round = 0;
    double ours = 0, reference = 0;
    for (auto _ : state) {
        testsupport::TempDir dir;
        auto t0 = std::chrono::steady_clock::now();
        if (round++ % 2 == 0) {
            ours = pcapp(dir.file("pcapp"));
            reference = plain(dir.file("plain"));
        } else {
            reference = plain(dir.file("plain"));
            ours = pcapp(dir.file("pcapp"));
        }
        state.SetIterationTime(seconds_since(t0));
        if (ours == 0 || reference == 0)
            return state.SkipWithError("a frame could not be written");
    }
    state.counters["pcapp_fps"] = ours;
    state.counters["plain_fps"] = reference;
    state.counters["ratio"] = ours / reference;
}

void BM_SavePgmVsBareWrites(benchmark::State &state)
{
    run_pair(
        state,
        [](const std::string &folder) {
            return pcapp_fps(folder, pcapp::ImageFormat::pgm, PGM_FRAMES);
        },
        [](const std::string &folder) { return bare_pgm_fps(folder, PGM_FRAMES); });
    testsupport::TempDir dir;
    const double bare = bare_pgm_fps(dir.file("bare"), PGM_FRAMES);
    const double renamed = bare_pgm_fps(dir.file("renamed"), PGM_FRAMES, true);
    state.counters["renamed_fps"] = renamed;
    state.counters["bound"] = bare > 0 ? renamed / bare : 0;
}

void BM_SavePngVsLibpng(benchmark::State &state)
{
    run_pair(
        state,
        [](const std::string &folder) {
            return pcapp_fps(folder, pcapp::ImageFormat::png, PNG_FRAMES);
        },
        [](const std::string &folder) { return libpng_fps(folder, PNG_FRAMES); });
}

} // namespace

BENCHMARK(BM_SavePgmVsBareWrites)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePngVsLibpng)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
