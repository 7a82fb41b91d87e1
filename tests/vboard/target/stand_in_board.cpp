// A board on the far side of a console, for the tests of vboard test's real targets: its boot
// text, a login when asked for, and a shell with a prompt on a terminal of its own whose PATH
// begins with a folder of wrappers (vemo there runs the program on a virtual board of its
// own). The console is a pseudo-terminal (its far end's name printed first), a TCP port (the
// port printed first: a small console server) or standard input and output.
//
//   stand_in_board (--pty | --listen ADDR:PORT | --stdio) [--path DIR] [--login USER
//                  --password PASS] [--no-echo] [--no-prompt] [--reset-on LINE]
//
// --no-echo: the terminal does not echo; --no-prompt: a board whose shell never shows (it
// reads and ignores everything); --reset-on LINE: when that line is typed, the board resets
// (everything on it killed, the boot text again, a new shell).
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace
{

constexpr const char *BOOT_TEXT = "\r\nLinux version 2.4.17-uc0 (stand-in board)\r\n"
                                  "uClinux/ARM S3C4510 stand-in\r\n";

struct Options {
    std::string front; // pty, listen, stdio
    std::string listen;
    std::string path;
    std::string login, password;
    bool echo = true;
    bool prompt = true;
    std::string reset_on;
};

int front_in = -1, front_out = -1;

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "stand_in_board: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

void put(const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(front_out, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::exit(0); // the console has gone
        done += static_cast<std::size_t>(n);
    }
}

// A line from the console, up to CR or LF; echoed when asked. EOF ends the board.
std::string get_line(bool echo)
{
    std::string line;
    while (true) {
        char c;
        ssize_t n = ::read(front_in, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::exit(0);
        if (c == '\r' || c == '\n') {
            if (line.empty())
                continue; // the LF of a CR LF, or a wake-up Enter
            if (echo)
                put("\r\n");
            return line;
        }
        line += c;
        if (echo)
            put(std::string(1, c));
    }
}

void open_front(const Options &o)
{
    if (o.front == "stdio") {
        front_in = 0;
        front_out = 1;
        return;
    }
    if (o.front == "pty") {
        int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            fail("cannot make a pseudo-terminal");
        const char *far = ::ptsname(master);
        // The far end stays open here too, raw, so that the console keeps what the board
        // writes until vboard opens it.
        int keep = ::open(far, O_RDWR | O_NOCTTY);
        termios t{};
        ::tcgetattr(keep, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(keep, TCSANOW, &t);
        std::printf("%s\n", far);
        std::fflush(stdout);
        front_in = front_out = master;
        return;
    }
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    auto colon = o.listen.rfind(':');
    a.sin_port = htons(static_cast<std::uint16_t>(std::atoi(o.listen.c_str() + colon + 1)));
    ::inet_pton(AF_INET, o.listen.substr(0, colon).c_str(), &a.sin_addr);
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(s, 1) != 0)
        fail("cannot listen on " + o.listen);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    std::printf("%d\n", ntohs(a.sin_port));
    std::fflush(stdout);
    int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0)
        fail("accept");
    ::close(s);
    front_in = front_out = c;
}

void log_in(const Options &o)
{
    if (o.login.empty())
        return;
    while (true) {
        put("\r\nstand-in login: ");
        std::string user = get_line(o.echo);
        put("Password: ");
        std::string password = get_line(false);
        put("\r\n");
        if (user == o.login && password == o.password)
            return;
        put("Login incorrect\r\n");
    }
}

// Every process of the shell's session, killed: a reset leaves nothing running.
void kill_session(pid_t shell)
{
    DIR *proc = ::opendir("/proc");
    while (dirent *e = proc ? ::readdir(proc) : nullptr) {
        pid_t pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        if (::getsid(pid) == shell)
            ::kill(pid, SIGKILL);
    }
    if (proc)
        ::closedir(proc);
    ::kill(shell, SIGKILL);
    ::waitpid(shell, nullptr, 0);
}

pid_t start_shell(const Options &o, int &master)
{
    termios t{};
    t.c_iflag = ICRNL | IXON;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS8 | CREAD | B115200;
    t.c_lflag = ISIG | ICANON | IEXTEN | (o.echo ? ECHO | ECHOE | ECHOK : 0);
    t.c_cc[VINTR] = 3;
    t.c_cc[VERASE] = 127;
    t.c_cc[VEOF] = 4;
    t.c_cc[VMIN] = 1;
    pid_t pid = ::forkpty(&master, nullptr, &t, nullptr);
    if (pid < 0)
        fail("forkpty");
    if (pid == 0) {
        std::string path = o.path.empty() ? "" : o.path + ":";
        path += std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        ::setenv("PATH", path.c_str(), 1);
        ::setenv("PS1", "# ", 1);
        ::unsetenv("ENV");
        ::signal(SIGPIPE, SIG_DFL);
        ::execl("/bin/sh", "sh", "-i", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// Copies both ways between the console and the shell's terminal; a typed line that is the
// reset line resets the board. False when the console has gone.
bool relay(const Options &o, int master)
{
    std::string typed;
    char buf[4096];
    while (true) {
        pollfd p[2] = {{front_in, POLLIN, 0}, {master, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (p[0].revents) {
            ssize_t n = ::read(front_in, buf, sizeof buf);
            if (n <= 0)
                return false;
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\r' && buf[i] != '\n') {
                    typed += buf[i];
                    continue;
                }
                if (!o.reset_on.empty() && typed == o.reset_on)
                    return true;
                typed.clear();
            }
            if (::write(master, buf, static_cast<std::size_t>(n)) < 0)
                return true; // the shell has gone: a new one
        }
        if (p[1].revents) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                return true; // the shell ended (exit): the board starts a new one
            put(std::string(buf, static_cast<std::size_t>(n)));
        }
    }
}

Options read_options(int argc, char **argv)
{
    Options o;
    for (int k = 1; k < argc; ++k) {
        std::string a = argv[k];
        auto value = [&] { return k + 1 < argc ? std::string(argv[++k]) : std::string(); };
        if (a == "--pty" || a == "--stdio")
            o.front = a.substr(2);
        else if (a == "--listen") {
            o.front = "listen";
            o.listen = value();
        } else if (a == "--path")
            o.path = value();
        else if (a == "--login")
            o.login = value();
        else if (a == "--password")
            o.password = value();
        else if (a == "--no-echo")
            o.echo = false;
        else if (a == "--no-prompt")
            o.prompt = false;
        else if (a == "--reset-on")
            o.reset_on = value();
        else {
            std::fprintf(stderr, "stand_in_board: unknown option %s\n", a.c_str());
            std::exit(2);
        }
    }
    if (o.front.empty()) {
        std::fprintf(stderr, "stand_in_board: --pty, --listen ADDR:PORT or --stdio\n");
        std::exit(2);
    }
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    Options o = read_options(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    open_front(o);
    while (true) {
        put(BOOT_TEXT);
        log_in(o);
        if (!o.prompt) {
            while (true)
                (void)get_line(false); // a board whose shell never shows
        }
        int master = -1;
        pid_t shell = start_shell(o, master);
        bool again = relay(o, master);
        ::close(master);
        kill_session(shell);
        if (!again)
            return 0;
    }
}
