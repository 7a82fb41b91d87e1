// The probe on the board, and the shared helpers of the vboard run tests.
#include "vboard_run.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace vboardtest
{

// Runs the probe on a board of its own and supplies what the tests need to judge the result: text
// split into lines, hashes, raw bus frames, and a look at the trace, the boards' folder and the
// process tree. run() ties these together, since it starts the board in the environment that
// dir_has_boards() inspects afterwards. Tests of a board that is still running poll with
// wait_for() instead.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        // Steps over the line end, so "a\n" gives one line and "a\n\nb" gives three, the middle
        // one empty.
        start = end + 1;
    }
    return lines;
}

std::string fnv_hex(std::span<const std::uint8_t> bytes)
{
    std::uint64_t h = 14695981039346656037ull;
    for (auto b : bytes) {
        // The XOR comes before the multiplication, which is what makes it FNV-1a. Empty input
        // returns the start value, cbf29ce484222325.
        h ^= b;
        h *= 1099511628211ull;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

std::vector<std::string> viewer_steps(int frames, int polls, int bytes,
                                      const std::vector<std::string> &pause)
{
    std::vector<std::string> steps{"open:lcd", "open:cmos",
                                   "ioctl:cmos:CCM_START:0000000000007800"};
    for (int i = 0; i < frames; ++i) {
        steps.push_back("status:cmos:" + std::to_string(polls));
        steps.push_back("frame:cmos:" + std::to_string(bytes));
        steps.insert(steps.end(), pause.begin(), pause.end());
        steps.push_back("ioctl:lcd:KEYPAD_PEEK_KEY");
    }
    return steps;
}

std::string boards_folder(const std::string &tmpdir)
{
    return tmpdir + "/vboard-" + std::to_string(getuid());
}

std::vector<std::string> boards_env(const std::string &tmpdir)
{
    return {"TMPDIR=" + tmpdir, "XDG_RUNTIME_DIR="};
}

RunOptions boards_in(const std::string &tmpdir)
{
    RunOptions options;
    options.env = boards_env(tmpdir);
    return options;
}

bool dir_has_boards(const std::string &tmpdir)
{
    // With the error code, a folder that does not exist gives the end iterator instead of an
    // exception and so counts as having no boards.
    std::error_code ec;
    return std::filesystem::directory_iterator(boards_folder(tmpdir), ec) !=
           std::filesystem::directory_iterator();
}

bool trace_has(const std::string &path, const std::string &text)
{
    return testsupport::read_file(path).find(text) != std::string::npos;
}

bool wait_for(const std::function<bool()> &ready)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int child_of(int pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    // Stays -1 when the file is missing or empty, because the read then fails without storing a
    // number.
    int child = -1;
    f >> child;
    return child;
}

RunResult VboardRun::run(const std::vector<std::string> &options,
                         const std::vector<std::string> &steps, const std::string &input)
{
    std::vector<std::string> argv{VBOARD_BIN, "run", "--trace", trace_path()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    argv.push_back(PROBE_BIN);
    argv.insert(argv.end(), steps.begin(), steps.end());
    RunOptions o;
    o.env = env();
    o.env.insert(o.env.end(), extra_env_.begin(), extra_env_.end());
    o.stdin_text = input;
    o.timeout = std::chrono::seconds(30);
    auto r = testsupport::run_process(argv, o);
    EXPECT_FALSE(r.timed_out) << r.err;
    EXPECT_FALSE(dir_has_boards(boards_.path())) << "a board directory was left behind";
    return r;
}

void VboardRun::run_lines(const std::vector<std::string> &options,
                          const std::vector<std::string> &steps, std::size_t count,
                          std::vector<std::string> &lines)
{
    auto r = run(options, steps);
    ASSERT_EQ(r.status, 0) << r.err;
    lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), count) << r.out;
}

} // namespace vboardtest
