// The front panel server over loopback: the page, the state, the LCD picture, the actions
// and the live events, against a recording stand-in for the board.
#include "event_reader.h"
#include "page_client.h"
#include "panel_server.h"
#include "picture_file.h"
#include "web/page_url.h"

#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

using vboard::panel_web::FrontPanelState;
using vboard::panel_web::LCD_GREY;
using vboard::panel_web::LcdBitmap;
using vboard::panel_web::PanelServer;

namespace
{

// One call made on the board, kept as a name and two numbers: a key carries its code and 0, a dip
// write carries its value and its mask. The defaulted comparison lets a test check a whole list of
// calls, order included, in one EXPECT_EQ.
struct Action {
    std::string what;
    int a;
    int b;
    bool operator==(const Action &) const = default;
};

// The server calls this from its own threads while the test body reads it, so every access to the
// lists and the flag takes mutex_. The readers hand out copies, which a test can compare after the
// lock is gone.
class RecordingActions : public vboard::panel_web::PanelActions
{
  public:
    void press_key(std::uint8_t code) override { record({"key", code, 0}); }
    void set_dip(std::uint8_t value, std::uint8_t mask) override { record({"dip", value, mask}); }
    // The flag is checked and the line stored under one lock, so no line can be added once
    // end_input() has returned. A false result stores nothing, and the server turns it into a 409
    // for the page.
    bool send_line(const std::string &line) override
    {
        std::lock_guard lock(mutex_);
        if (input_ended_)
            return false;
        lines_.push_back(line);
        return true;
    }
    std::vector<Action> taken()
    {
        std::lock_guard lock(mutex_);
        return actions_;
    }
    std::vector<std::string> lines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void end_input()
    {
        std::lock_guard lock(mutex_);
        input_ended_ = true;
    }

  private:
    // Takes mutex_ itself, so it must not be called with the lock already held: std::mutex is not
    // recursive.
    void record(Action a)
    {
        std::lock_guard lock(mutex_);
        actions_.push_back(std::move(a));
    }
    // Guards the three members below.
    std::mutex mutex_;
    std::vector<Action> actions_;
    std::vector<std::string> lines_;
    bool input_ended_ = false;
};

// Puts level at dot (x, y) of the bitmap, the way the board program packs it.
void put_dot(LcdBitmap &lcd, unsigned x, unsigned y, unsigned level)
{
    // A word holds eight dots, so x / 8 picks the word within the row: dot (127, 0) is in word 15,
    // which is bytes 30 and 31 of the bitmap.
    const std::size_t word = y * LCD_WORDS_PER_ROW + x / 8;
    // The low byte of a word comes first in the bitmap.
    unsigned value = lcd[2 * word] | (lcd[2 * word + 1] << 8);
    // Each dot has two bits, the leftmost dot the lowest. The old level is cleared before the new
    // one goes in, so a dot can be written twice. For x = 2 and level 1 the mask is 0x30 and the
    // bits set are 0x10. The level must be 0 to 3, as a larger one would spill into the next dot.
    value = (value & ~(3u << (2 * (x % 8)))) | (level << (2 * (x % 8)));
    lcd[2 * word] = static_cast<std::uint8_t>(value & 0xFF);
    lcd[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Dots whose levels catch a swapped byte, a reversed bit pair or a wrong row stride.
struct Dot {
    unsigned x, y, level;
};
// The first six entries all fall in word 0 and make it 0x811B, stored as the bytes 0x1B and 0x81.
// Dot (8, 0) opens the next word, (0, 1) the next row, and the entries with 127 sit on the far
// edges.
const Dot KNOWN_DOTS[] = {
    {0, 0, 3}, {1, 0, 2}, {2, 0, 1},   {3, 0, 0},   {4, 0, 1},     {7, 0, 2},
    {8, 0, 3}, {0, 1, 1}, {127, 0, 2}, {0, 127, 3}, {127, 127, 1}, {64, 64, 2},
};

// The values mostly differ from one another, so a figure served under the wrong name shows up: the
// LEDs and the DIP switches, for instance, get different bit patterns.
FrontPanelState sample_state()
{
    FrontPanelState s;
    for (const Dot &d : KNOWN_DOTS)
        put_dot(s.lcd, d.x, d.y, d.level);
    s.cursor = true;
    s.text = "hello";
    // The -1 has no number to show and is served as null, while 15 shows that a digit may go
    // beyond 9.
    s.digits = {1, 2, -1, 15};
    s.leds = 0xA5;
    s.dip = 0x3C;
    s.keys_waiting = 2;
    s.led_test = true;
    s.camera = {true, true, 320, 240, 17};
    s.codec = {true, false};
    s.pc = {true, "10.0.0.1:20000", "127.0.0.1:41000", 2.5, 12};
    return s;
}

// Decodes without any help from the server's own code, so an encoding mistake there cannot cancel
// itself out. It stops at the padding and returns nothing at all for a character outside the
// alphabet, which then fails the comparison with the bitmap.
std::vector<std::uint8_t> decode_base64(const std::string &text)
{
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    unsigned bits = 0, value = 0;
    for (char c : text) {
        if (c == '=')
            break;
        const auto i = alphabet.find(c);
        if (i == std::string::npos)
            return {};
        // Each character adds six bits, and a byte is taken as soon as eight are held. For "TW"
        // the values 19 and 22 give 1238 with 12 bits; shifting right by the 4 left over yields
        // 77, the letter M. Bits already used are pushed out at the top, which is well defined for
        // an unsigned value.
        value = (value << 6) | static_cast<unsigned>(i);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((value >> bits) & 0xFF));
        }
    }
    return out;
}

// Every test gets a server of its own, started before the test body runs, so states published and
// actions recorded in one test are not seen by another.
class PanelServerTest : public ::testing::Test
{
  protected:
    // With the key given here, client_ can read pages without naming it in each Get; post() adds
    // the header itself.
    void SetUp() override { webtest::start_page(server_, port_, client_, KEY); }

    // An action as the page sends it: with the board's key.
    httplib::Result post(const std::string &path, const std::string &body)
    {
        return client_->Post(path.c_str(), {{"X-Action-Key", KEY}}, body, "application/json");
    }

    static constexpr const char *KEY = "0123456789abcdef0123456789abcdef";
    // Has to stay above server_, which is built from it: members are constructed in this order and
    // destroyed in reverse, so the recorder outlives the server that calls it.
    RecordingActions actions_;
    PanelServer server_{actions_, KEY};
    int port_ = 0;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(PanelServerTest, ServesThePageAndItsAssets)
{
    struct Case {
        const char *path;
        const char *type;
        const char *contains;
    };
    const Case cases[] = {
        {"/", "text/html", "<canvas id=\"lcd\""},
        {"/index.html", "text/html", "panel.js"},
        {"/panel.js", "text/javascript", "EventSource"},
        {"/panel.css", "text/css", "pixelated"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        auto res = client_->Get(c.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        // A search from position 0 backwards can match only at the very start, so this is a prefix
        // test: a charset after the type is allowed.
        EXPECT_EQ(res->get_header_value("Content-Type").rfind(c.type, 0), 0u);
        EXPECT_NE(res->body.find(c.contains), std::string::npos);
    }
    // An unknown path gets a JSON error whether or not it lies under /api; a body that is not JSON
    // would make parse throw and fail the test.
    for (const char *path : {"/nothing.html", "/api/nothing", "/a/b"}) {
        SCOPED_TRACE(path);
        auto res = client_->Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
        EXPECT_TRUE(nlohmann::json::parse(res->body).contains("error"));
    }
}

TEST_F(PanelServerTest, StateIsTheLatestPublished)
{
    // This empty state must leave no trace: the reply below has to show the second one in full.
    server_.publish(FrontPanelState{});
    const FrontPanelState s = sample_state();
    server_.publish(s);

    auto res = client_->Get("/api/state");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const auto j = nlohmann::json::parse(res->body);
    EXPECT_EQ(j["lcd"]["width"], 128);
    EXPECT_EQ(j["lcd"]["height"], 128);
    EXPECT_EQ(j["lcd"]["cursor"], true);
    EXPECT_EQ(j["lcd"]["text"], "hello");
    const auto bitmap = decode_base64(j["lcd"]["bitmap"].get<std::string>());
    // The bitmap travels in the board's own packing, two bits a dot, so the decoded bytes must
    // equal the published ones without any conversion.
    EXPECT_EQ(bitmap, std::vector<std::uint8_t>(s.lcd.begin(), s.lcd.end()));
    EXPECT_EQ(j["digits"], nlohmann::json::parse("[1, 2, null, 15]"));
    EXPECT_EQ(j["leds"], 0xA5);
    EXPECT_EQ(j["dip"], 0x3C);
    EXPECT_EQ(j["keys_waiting"], 2);
    EXPECT_EQ(j["led_test"], true);
    // Comparing the whole object also fails on a field that is missing or was added, which checks
    // of single fields would let through.
    EXPECT_EQ(j["camera"],
              nlohmann::json::parse(
                  R"({"open":true,"started":true,"width":320,"height":240,"frames":17})"));
    EXPECT_EQ(j["codec"], nlohmann::json::parse(R"({"recording":true,"playing":false})"));
    EXPECT_EQ(j["pc"], nlohmann::json::parse(R"({"asked":"10.0.0.1:20000","to":"127.0.0.1:41000",
                                                  "since":2.5,"frames":12})"));
    // Before the program connects: null.
    server_.publish(FrontPanelState{});
    res = client_->Get("/api/state");
    ASSERT_TRUE(res);
    EXPECT_TRUE(nlohmann::json::parse(res->body)["pc"].is_null());
}

TEST_F(PanelServerTest, LcdTextBytesAreServedAsLatin1Characters)
{
    // As the trace writes them: every byte shows as itself, UTF-8 or not.
    FrontPanelState s;
    s.text = "ok\xff\xe9";
    server_.publish(s);
    auto res = client_->Get("/api/state");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    // Each byte becomes the code point of the same number: 0xFF is U+00FF, in UTF-8 C3 BF, and
    // 0xE9 is U+00E9, in UTF-8 C3 A9. The console text follows another rule, tested further down.
    EXPECT_EQ(nlohmann::json::parse(res->body)["lcd"]["text"], "ok\xC3\xBF\xC3\xA9");
}

TEST_F(PanelServerTest, LcdBitmapAndPictureShowTheKnownDots)
{
    const FrontPanelState s = sample_state();
    server_.publish(s);

    auto raw = client_->Get("/api/lcd");
    ASSERT_TRUE(raw);
    ASSERT_EQ(raw->status, 200);
    // The raw route returns the packed bytes as they are; only the PNG route below turns dots into
    // grey values.
    EXPECT_EQ(raw->body, std::string(s.lcd.begin(), s.lcd.end()));

    auto png = client_->Get("/api/lcd.png");
    ASSERT_TRUE(png);
    ASSERT_EQ(png->status, 200);
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    auto picture = testsupport::decode_picture(png->body);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 128);
    EXPECT_EQ(picture->height, 128);
    const auto &pixels = picture->pixels;
    for (const Dot &d : KNOWN_DOTS) {
        SCOPED_TRACE(testing::Message() << "dot " << d.x << "," << d.y);
        // The decoded picture has one byte per dot, row after row, so dot (64, 64) is at 64 * 128
        // + 64 = 8256. LCD_GREY gives the grey expected for its level.
        EXPECT_EQ(pixels[d.y * 128 + d.x], LCD_GREY[d.level]);
    }
    EXPECT_EQ(pixels[0 * 128 + 5], LCD_GREY[0]); // a dot never drawn
}

TEST_F(PanelServerTest, ActionsReachTheBoard)
{
    struct Case {
        const char *path;
        const char *body;
        Action expected;
    };
    // A whole DIP value comes with the mask 255. A single switch n comes with the mask 1 << n, and
    // its value is that same bit or 0: switch 3 on gives 8 and 8, switch 7 off gives 0 and 128.
    // The mask is what leaves the other seven switches alone.
    const Case cases[] = {
        {"/api/key", R"({"code": 5})", {"key", 5, 0}},
        {"/api/key", R"({"code": 0})", {"key", 0, 0}},
        {"/api/key", R"({"code": 255})", {"key", 255, 0}},
        {"/api/dip", R"({"value": 165})", {"dip", 165, 255}},
        {"/api/dip", R"({"value": 0})", {"dip", 0, 255}},
        {"/api/dip", R"({"switch": 3, "on": true})", {"dip", 8, 8}},
        {"/api/dip", R"({"switch": 7, "on": false})", {"dip", 0, 128}},
        {"/api/dip", R"({"switch": 0, "on": true})", {"dip", 1, 1}},
    };
    std::vector<Action> expected;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        auto res = post(c.path, c.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 202);
        expected.push_back(c.expected);
    }
    // The list is read straight after the last reply, so the handler has to call the board before
    // it answers 202. Comparing it whole also shows that each request made exactly one call, in
    // order.
    EXPECT_EQ(actions_.taken(), expected);
}

TEST_F(PanelServerTest, BadActionsAreRefusedWithAReason)
{
    struct Case {
        const char *path;
        const char *body;
        const char *reason;
    };
    // Numbers are judged before they are narrowed to a byte, where 256 would turn into 0 and -1
    // into 255. Text and fractions are not converted either. The escapes in the console cases are
    // undone by the JSON parser, so the check for line ends and NUL must look at the decoded line.
    const Case cases[] = {
        {"/api/key", "five", "not a JSON object"},
        {"/api/key", "[5]", "not a JSON object"},
        {"/api/key", "{}", "\"code\" must be an integer"},
        {"/api/key", R"({"code": "5"})", "\"code\" must be an integer"},
        {"/api/key", R"({"code": 2.5})", "\"code\" must be an integer"},
        {"/api/key", R"({"code": 256})", "from 0 to 255, not 256"},
        {"/api/key", R"({"code": -1})", "from 0 to 255, not -1"},
        {"/api/dip", R"({"value": 300})", "from 0 to 255, not 300"},
        {"/api/dip", R"({"switch": 8, "on": true})", "from 0 to 7, not 8"},
        {"/api/dip", R"({"switch": 2})", "\"on\" must be true or false"},
        {"/api/dip", R"({"switch": 2, "on": 1})", "\"on\" must be true or false"},
        {"/api/dip", R"({"on": true})", "\"switch\" must be an integer"},
        {"/api/console", R"({"line": 5})", "\"line\" must be a string"},
        {"/api/console", "{}", "\"line\" must be a string"},
        {"/api/console", R"({"line": "1\n2"})", "one line, without a line end or NUL"},
        {"/api/console", R"({"line": "1\r"})", "one line, without a line end or NUL"},
        {"/api/console", R"({"line": "1\u0000"})", "one line, without a line end or NUL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        auto res = post(c.path, c.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        // With exceptions off, a body that is not JSON gives a discarded value. That is not an
        // object, so the next line reports it and the test ends without a throw.
        const auto j = nlohmann::json::parse(res->body, nullptr, false);
        ASSERT_TRUE(j.is_object());
        EXPECT_NE(j.value("error", "").find(c.reason), std::string::npos) << j.dump();
    }
    // Checked after all the cases, so a request that was refused but still acted upon would be
    // caught here.
    EXPECT_TRUE(actions_.taken().empty());
    EXPECT_TRUE(actions_.lines().empty());
}

TEST_F(PanelServerTest, ConsoleLinesReachTheProgramWhileItsInputIsOpen)
{
    // The longest line accepted; the request after the loop is one byte longer and must be
    // refused.
    const std::string longest(4096, 'x');
    for (const std::string &line :
         {std::string("0"), std::string(), std::string("# \t"), longest}) {
        auto res = post("/api/console", nlohmann::json{{"line", line}}.dump());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 202);
    }
    auto res = post("/api/console", nlohmann::json{{"line", longest + "x"}}.dump());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_NE(res->body.find("at most 4096 bytes, not 4097"), std::string::npos) << res->body;
    // The empty line and the trailing blank and tab arrive unchanged, since the program may be
    // waiting for just that input. The line that was too long is missing altogether, not cut
    // short.
    EXPECT_EQ(actions_.lines(), (std::vector<std::string>{"0", "", "# \t", longest}));

    actions_.end_input();
    res = post("/api/console", R"({"line": "1"})");
    ASSERT_TRUE(res);
    // The request itself is well formed, so this is a conflict with the program's state and not
    // the 400 of a bad line.
    EXPECT_EQ(res->status, 409);
    EXPECT_NE(res->body.find("the program's standard input has ended"), std::string::npos);
    EXPECT_EQ(actions_.lines().size(), 4u);
}

TEST_F(PanelServerTest, ConsoleTextIsServedAsUtf8WithBadBytesReplaced)
{
    FrontPanelState s;
    // The byte count is a figure of its own, far larger than the text is long, so the server has
    // to pass it on and not work it out from the text.
    s.console = {"Input Test Num:caf\xc3\xa9 \xff", 1234567, true};
    server_.publish(s);
    auto res = client_->Get("/api/state");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const auto console = nlohmann::json::parse(res->body)["console"];
    // The pair C3 A9 is valid UTF-8 and stays. No UTF-8 sequence contains 0xFF, so that byte
    // becomes U+FFFD, the bytes EF BF BD. Sent as it was, it would make the JSON invalid.
    EXPECT_EQ(console["text"], "Input Test Num:caf\xc3\xa9 \xef\xbf\xbd");
    EXPECT_EQ(console["bytes"], 1234567);
    EXPECT_EQ(console["input"], true);
}

// Without the key, every route answers 403 and nothing of the board: the page itself says
// how to get in. No reply names the key, and none may be framed.
TEST_F(PanelServerTest, AStrangerWithoutTheKeyGetsNothing)
{
    auto stranger = webtest::page_client(port_);
    struct Route {
        const char *method;
        const char *path;
    };
    const Route routes[] = {{"GET", "/"},
                            {"GET", "/index.html"},
                            {"GET", "/panel.js"},
                            {"GET", "/panel.css"},
                            {"GET", "/api/state"},
                            {"GET", "/api/lcd"},
                            {"GET", "/api/lcd.png"},
                            {"GET", "/api/events"},
                            {"GET", "/nowhere"},
                            {"POST", "/api/key"},
                            {"POST", "/api/dip"},
                            {"POST", "/api/console"}};
    for (const auto &r : routes) {
        SCOPED_TRACE(std::string(r.method) + " " + r.path);
        // The one body fits /api/key but neither of the other two actions, which would answer 400
        // if they read it. A 403 from all three shows that the key is checked before the body. In
        // the same way /nowhere gives 403 and not 404.
        auto res = std::string(r.method) == "GET"
                       ? stranger->Get(r.path)
                       : stranger->Post(r.path, R"({"code": 7})", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 403);
        EXPECT_EQ(res->body.find(KEY), std::string::npos);
        for (const auto &[name, value] : res->headers)
            EXPECT_EQ(value.find(KEY), std::string::npos) << name;
        EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "frame-ancestors 'none'");
    }
    auto page = stranger->Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("needs its owner's key"), std::string::npos) << page->body;
    EXPECT_NE(page->body.find("panel-key"), std::string::npos) << page->body;
    EXPECT_EQ(page->body.find("<canvas"), std::string::npos) << "the panel itself";
    EXPECT_TRUE(actions_.taken().empty());
}

// The printed address's key becomes the page's cookie, and the browser goes on to the page.
// With the cookie, or the key in X-Action-Key, everything is served; a page of another site
// (or of another port of this host) still gets 403.
TEST_F(PanelServerTest, TheOwnersKeyOpensThePageAndAnotherSitesPageStillGets403)
{
    auto browser = webtest::page_client(port_);
    // Differs from the right key in the last character only, so a comparison that stops early
    // would let it in.
    auto wrong = browser->Get("/?key=0123456789abcdef0123456789abcdee");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 403);
    EXPECT_FALSE(wrong->has_header("Set-Cookie"));
    auto in = browser->Get(std::string("/?key=") + KEY);
    ASSERT_TRUE(in);
    // A 303 makes the browser fetch the Location with a GET, and the key is then gone from the
    // address it shows.
    EXPECT_EQ(in->status, 303);
    EXPECT_EQ(in->get_header_value("Location"), "/");
    // Browsers share cookies between all ports of a host, so the port is part of the name: two
    // panels on one machine would otherwise overwrite each other's key.
    const std::string cookie_name = "tobrin-key-" + std::to_string(port_);
    EXPECT_EQ(in->get_header_value("Set-Cookie"),
              cookie_name + "=" + KEY + "; Path=/; HttpOnly; SameSite=Strict");

    // Another cookie stands in front, as a browser may send several in one header, and the server
    // has to find its own among them.
    const httplib::Headers cookie{{"Cookie", "other=1; " + cookie_name + "=" + KEY}};
    auto page = browser->Get("/", cookie);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<canvas id=\"lcd\""), std::string::npos);
    EXPECT_EQ(page->body.find(KEY), std::string::npos) << "the page needs no key in it";
    EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
    auto state = browser->Get("/api/state", cookie);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    // The key is right here and only the port in the cookie's name is wrong, so the name must
    // count as well as the value.
    auto other_port = browser->Get(
        "/api/state", {{"Cookie", "tobrin-key-" + std::to_string(port_ + 1) + "=" + KEY}});
    ASSERT_TRUE(other_port);
    EXPECT_EQ(other_port->status, 403) << "another page's cookie";

    const std::string own = "http://127.0.0.1:" + std::to_string(port_);
    const std::string cookie_text = cookie_name + "=" + KEY;
    // SameSite does not tell ports of one host apart, so a page on another port can still cause
    // the cookie to be sent. Hence the rows with a right key or cookie and a 403: the Origin or
    // Sec-Fetch-Site header decides them. An Origin of "null" is refused too, while a request with
    // neither header, as command line tools send it, passes on the key alone.
    struct Case {
        const char *name;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"no key", {}, 403},
        {"a wrong key", {{"X-Action-Key", "0123456789abcdef0123456789abcdee"}}, 403},
        {"a short key", {{"X-Action-Key", "0123"}}, 403},
        {"the key from another site",
         {{"X-Action-Key", KEY}, {"Origin", "http://attacker.example"}},
         403},
        {"the cookie from another port's page",
         {{"Cookie", cookie_text}, {"Origin", "http://127.0.0.1:1"}},
         403},
        {"the cookie in another site's form",
         {{"Cookie", cookie_text}, {"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Mode", "no-cors"}},
         403},
        {"the key from a sandboxed page", {{"X-Action-Key", KEY}, {"Origin", "null"}}, 403},
        {"the cookie from the page",
         {{"Cookie", cookie_text}, {"Origin", own}, {"Sec-Fetch-Site", "same-origin"}},
         202},
        {"the key from the command line", {{"X-Action-Key", KEY}}, 202},
    };
    int accepted = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto res = browser->Post("/api/key", c.headers, R"({"code": 7})", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << res->body;
        accepted += c.status == 202;
    }
    // Two rows expect 202, so the board must have seen key 7 exactly twice; any refused request
    // that got through would make the list longer.
    EXPECT_EQ(actions_.taken(), std::vector<Action>(accepted, Action{"key", 7, 0}));
    // Reading is held to the same rule as acting: a GET with the right cookie is refused when the
    // browser marks it as cross-site.
    auto read_across = browser->Get(
        "/api/state",
        {{"Cookie", cookie_text}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "cors"}});
    ASSERT_TRUE(read_across);
    EXPECT_EQ(read_across->status, 403);

    // A name that someone points at this machine reaches neither the page nor its actions.
    for (const char *path : {"/", "/api/state"}) {
        // The same client is served under the name localhost just below, so the Host header alone
        // makes the difference.
        auto res = client_->Get(path, {{"Host", "attacker.example:" + std::to_string(port_)}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 403) << path;
        EXPECT_EQ(res->body.find(KEY), std::string::npos);
    }
    auto res = client_->Get("/", {{"Host", "localhost:" + std::to_string(port_)}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

// Streams a stranger opens are refused before they count: sixteen of them, held open, leave
// the owner's page and stream served.
TEST_F(PanelServerTest, AStrangersStreamsLeaveTheOwnersServed)
{
    // Holds all sixteen readers until the test ends, so they are still there when the owner
    // connects.
    std::vector<std::unique_ptr<webtest::EventReader>> strangers;
    for (int i = 0; i < 16; ++i)
        strangers.push_back(std::make_unique<webtest::EventReader>(port_, "/api/events"));
    for (auto &s : strangers) {
        // A refused stream has to finish by itself; one that was merely kept waiting would fail
        // here after three seconds.
        ASSERT_TRUE(s->ended(std::chrono::milliseconds(3000)));
        EXPECT_EQ(s->status(), 403);
    }
    webtest::EventReader owner(port_, "/api/events", KEY);
    auto first = owner.next();
    ASSERT_TRUE(first) << "the owner's stream was refused";
    EXPECT_EQ(first->name, "state");
    auto page = client_->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
}

TEST_F(PanelServerTest, AWatcherGetsTheCurrentStateAtOnceThenEachChange)
{
    FrontPanelState s;
    s.leds = 0x11;
    // Published before anyone is watching, so the first event can only come from the state the
    // server has kept.
    server_.publish(s);

    webtest::EventReader reader(port_, "/api/events", KEY);
    auto first = reader.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "state");
    EXPECT_EQ(nlohmann::json::parse(first->data)["leds"], 0x11);

    // The second state is published only after the first event was read; published sooner, the two
    // could be merged into one event.
    s.leds = 0x22;
    server_.publish(s);
    auto second = reader.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(nlohmann::json::parse(second->data)["leds"], 0x22);
}

TEST_F(PanelServerTest, SeveralWatchersSeeTheSameChange)
{
    std::vector<std::unique_ptr<webtest::EventReader>> readers;
    for (int i = 0; i < 3; ++i) {
        readers.push_back(std::make_unique<webtest::EventReader>(port_, "/api/events", KEY));
        // Waiting for the first event shows that the watcher is connected and takes the opening
        // state out of the way, so the next event each one reads is the change published below.
        ASSERT_TRUE(readers.back()->next()) << "watcher " << i << " got no first event";
    }
    FrontPanelState s;
    s.digits = {3, 2, 1, 0};
    server_.publish(s);
    for (auto &r : readers) {
        auto e = r->next();
        ASSERT_TRUE(e);
        EXPECT_EQ(nlohmann::json::parse(e->data)["digits"], nlohmann::json::parse("[3,2,1,0]"));
    }
}

TEST_F(PanelServerTest, AFastBoardIsMergedIntoTheLatestState)
{
    webtest::EventReader reader(port_, "/api/events", KEY);
    ASSERT_TRUE(reader.next());
    FrontPanelState s;
    for (int i = 1; i <= 200; ++i) {
        s.keys_waiting = static_cast<unsigned>(i);
        server_.publish(s);
    }
    // Whatever was skipped, the last event a watcher gets is the last state.
    unsigned last = 0;
    // How many events arrive depends on timing, so they are not counted: the loop reads until none
    // comes for 500 ms and keeps the last figure seen.
    while (auto e = reader.next(std::chrono::milliseconds(500)))
        last = nlohmann::json::parse(e->data)["keys_waiting"].get<unsigned>();
    EXPECT_EQ(last, 200u);
}

TEST_F(PanelServerTest, StopEndsOpenStreams)
{
    webtest::EventReader reader(port_, "/api/events", KEY);
    // Makes sure the stream is running, so that stop() meets a watcher waiting for its next event.
    ASSERT_TRUE(reader.next());
    server_.stop();
    EXPECT_TRUE(reader.ended(std::chrono::milliseconds(3000)));
}

// Every event stream holds a server thread: beyond the limit a page is turned away rather
// than left waiting for a thread, and a page that goes away gives its place back.
TEST(EventChannel, TurnsAwayWatchersBeyondItsLimitAndFreesThePlacesOfThoseThatLeave)
{
    // Declared before the web server because the route's handler refers to it: the channel is then
    // destroyed after the server.
    tobrin::web::EventChannel channel("tick", 2);
    tobrin::web::WebServer web(8);
    web.http().Get("/events",
                   [&](const httplib::Request &, httplib::Response &res) { channel.serve(res); });
    const int port = web.start("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    // The channel keeps its latest value, so each watcher let in, even the late one at the end,
    // receives "1" without another publish.
    channel.publish("1");

    auto a = std::make_unique<webtest::EventReader>(port, "/events");
    auto b = std::make_unique<webtest::EventReader>(port, "/events");
    // Both first events must be in before the third reader connects, or it could take one of the
    // two places itself.
    ASSERT_TRUE(a->next());
    ASSERT_TRUE(b->next());
    EXPECT_EQ(channel.watchers(), 2u);
    {
        webtest::EventReader refused(port, "/events");
        ASSERT_TRUE(refused.ended(std::chrono::milliseconds(3000)));
        EXPECT_EQ(refused.status(), 503);
    }

    a.reset();
    // The server notices a closed connection only after a while, so the count is polled. The
    // deadline turns a place that is never freed into a failed check and not an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (channel.watchers() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(channel.watchers(), 1u);
    webtest::EventReader again(port, "/events");
    auto e = again.next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->data, "1");

    // The last reader still holds a stream, and with it a server thread, so the channel is closed
    // before the server is stopped.
    channel.close();
    web.stop();
}

TEST(PanelServerStart, ReportsAnAddressItCannotBind)
{
    RecordingActions actions;
    PanelServer first(actions, "key");
    // Port 0 lets the system choose a free port. start() returns the port, or a negative errno
    // value when it fails, so one test against 0 tells the two apart.
    const int port = first.start("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    PanelServer second(actions, "key");
    // The first server still listens on this port, which is what makes the second bind fail.
    EXPECT_EQ(second.start("127.0.0.1", port), -EADDRINUSE);
    PanelServer third(actions, "key");
    EXPECT_EQ(third.start("203.0.113.77", 0), -EADDRNOTAVAIL); // not an address of this machine
}

TEST(PageUrl, PutsIpv6HostsInBrackets)
{
    EXPECT_EQ(tobrin::web::page_url("127.0.0.1", 8080), "http://127.0.0.1:8080/");
    // An IPv6 address has colons of its own, and without brackets its end could not be told from
    // the port. The port is written out even when it is HTTP's default of 80.
    EXPECT_EQ(tobrin::web::page_url("::1", 80), "http://[::1]:80/");
}

TEST(LcdDotLevel, ReadsTheBoardsPacking)
{
    // The word 0x1BE4, low byte first, holds the levels 0, 1, 2, 3, 3, 2, 1, 0 from its
    // lowest bits up: a swapped byte or a reversed bit pair changes them.
    LcdBitmap lcd{};
    const std::size_t word = 5 * LCD_WORDS_PER_ROW + 2; // row 5, dots 16 to 23
    // In bits 0xE4 is 11 10 01 00, which read from the low end gives 0, 1, 2, 3; 0x1B is 00 01 10
    // 11 and gives 3, 2, 1, 0.
    lcd[2 * word] = 0xE4;
    lcd[2 * word + 1] = 0x1B;
    const unsigned expected[] = {0, 1, 2, 3, 3, 2, 1, 0};
    for (unsigned i = 0; i < 8; ++i)
        EXPECT_EQ(lcd_dot_level(lcd.data(), 16 + i, 5), expected[i]) << "dot " << i;
    // The dots just left, right, above and below the word must stay 0, so a word or row counted
    // one off shows here.
    EXPECT_EQ(lcd_dot_level(lcd.data(), 15, 5), 0u);
    EXPECT_EQ(lcd_dot_level(lcd.data(), 24, 5), 0u);
    EXPECT_EQ(lcd_dot_level(lcd.data(), 16, 4), 0u);
    EXPECT_EQ(lcd_dot_level(lcd.data(), 16, 6), 0u);
    EXPECT_EQ(lcd_dot_level(lcd.data(), 128, 5), 0u) << "off the LCD";
    EXPECT_EQ(lcd_dot_level(lcd.data(), 16, 128), 0u) << "off the LCD";
    // Compile-time evaluation rejects a read outside the array, so with only two bytes given this
    // also shows that no more than the dot's own word is read. Dot 3 is the top pair of 0xE4,
    // which is 3.
    static_assert(lcd_dot_level(std::array<std::uint8_t, 2>{0xE4, 0x1B}.data(), 3, 0) == 3,
                  "usable at compile time");
}

} // namespace
