// Puts a pipe in place of the program's standard input or output for the length of a test,
// so that the operator dialogue can be fed and read back through stdio as on the board.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <unistd.h>

namespace vemotest
{

// Standard input reads the given text, then ends.
class InputFeed
{
  public:
    explicit InputFeed(const std::string &text)
    {
        saved_ = dup(0);
        int p[2];
        if (pipe(p) != 0)
            return;
        // The texts of these tests are far below the pipe's capacity.
        ssize_t w = write(p[1], text.data(), text.size());
        (void)w;
        close(p[1]);
        dup2(p[0], 0);
        close(p[0]);
        clearerr(stdin);
    }
    ~InputFeed()
    {
        dup2(saved_, 0);
        close(saved_);
        clearerr(stdin);
    }
    InputFeed(const InputFeed &) = delete;
    InputFeed &operator=(const InputFeed &) = delete;

  private:
    int saved_ = -1;
};

// Standard output goes into a pipe; text() gives what reached the pipe so far, without
// flushing stdio first (so a test can see whether the program flushed).
class OutputCapture
{
  public:
    OutputCapture()
    {
        fflush(stdout);
        saved_ = dup(1);
        int p[2];
        if (pipe2(p, O_NONBLOCK) != 0)
            return;
        read_end_ = p[0];
        dup2(p[1], 1);
        close(p[1]);
    }
    ~OutputCapture()
    {
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        close(read_end_);
    }
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;

    std::string text()
    {
        char buf[4096];
        ssize_t n;
        while ((n = read(read_end_, buf, sizeof buf)) > 0)
            got_.append(buf, static_cast<size_t>(n));
        return got_;
    }
    std::string flushed_text()
    {
        fflush(stdout);
        return text();
    }

  private:
    int saved_ = -1;
    int read_end_ = -1;
    std::string got_;
};

} // namespace vemotest
