// How long `vboard run -- true` takes beside an empty program linked with the same libraries
// (vboard_empty_program): the time vboard itself adds to a run, loading aside. Each round runs
// both alternately and takes the median of each; the ratio is printed over the rounds.
//
//   vboard_startup_bench [--rounds N] [--runs N]
#include "ratio_rounds.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace
{

// Wall time of one run of argv, its output thrown away; negative when it did not exit 0.
double run_seconds(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int err = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median_of(std::vector<double> v)
{
    return benchsupport::spread_of(std::move(v)).median;
}

int count_option(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::max(1, std::atoi(argv[i + 1]));
    return fallback;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = count_option(argc, argv, "--rounds", 7);
    const int runs = count_option(argc, argv, "--runs", 21);
    const std::vector<std::string> board{VBOARD_BIN, "run", "--", "/bin/true"};
    const std::vector<std::string> empty{EMPTY_PROGRAM};
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> a, b;
        for (int i = 0; i < runs; ++i) {
            double ta = run_seconds(board), tb = run_seconds(empty);
            if (ta < 0 || tb < 0) {
                std::fprintf(stderr, "vboard_startup_bench: a run failed\n");
                return 1;
            }
            a.push_back(ta);
            b.push_back(tb);
        }
        double ma = median_of(a), mb = median_of(b);
        std::printf("round %d: vboard run -- true %.2f ms, empty program %.2f ms\n", round + 1,
                    ma * 1e3, mb * 1e3);
        ratios.push_back(ma / mb);
    }
    auto s = benchsupport::spread_of(ratios);
    benchsupport::print_spread("vboard run -- true / empty program with the same libraries", s,
                               "at most 2", s.median <= 2.0);
    return 0;
}
