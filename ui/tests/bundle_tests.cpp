// The browser bundle as the real program serves it, and the dashboard in Debian's chromium.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "testing/ports.hpp"
#include "ui/tests/web_client.hpp"
#include "ui/tests/window_support.hpp"

namespace wrenfold::ui {
namespace {

using namespace testing;
using wrenfold::testing::free_port;
using wrenfold::testing::WsClient;

// Packs three bytes into 24 bits and writes them as four 6-bit digits. The casts to unsigned char
// matter: a negative char would spread its sign bits over the other bytes.
std::string base64(const std::string& bytes) {
    static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int s : {18, 12, 6, 0}) out += a[(v >> s) & 63];
    }
    // One or two bytes are left over. "M" gives "TQ==" and "Ma" gives "TWE=": the missing bits
    // count as zero and "=" fills the group up to four.
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? a[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// "sha384-" and the base64 SHA-384 of the bytes (sha384sum from coreutils).
std::string integrity(const std::filesystem::path& dir, const std::string& bytes) {
    // One file name serves every call, so each call overwrites the last input. The stream must be
    // closed before sha384sum reads the file, hence the block of its own.
    const auto file = dir / "digest-input";
    { std::ofstream(file, std::ios::binary) << bytes; }
    std::string hex;
    if (FILE* p = popen(("sha384sum " + file.string()).c_str(), "r")) {
        char buf[256] = {};
        // The line starts with the digest, 96 hex digits, followed by the file name, which is cut
        // off here. If the command cannot run, hex stays empty and the result matches no real
        // digest.
        if (std::fgets(buf, sizeof buf, p)) hex.assign(buf, 96);
        pclose(p);
    }
    std::string raw;
    // Two hex digits make one byte, so "ff" becomes 255. The 96 digits give 48 bytes, which base64
    // turns into 64 characters without padding.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return "sha384-" + base64(raw);
}

// Gives each test its own program process, with a random directory and a free port, so that no
// configuration or output is shared between tests.
class Bundle : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("wrenfold-bundle-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        port_ = free_port();
        { std::ofstream(dir_ / "config.toml") << "[webserver.0]\nname = \"Web Server\"\nbind = \"127.0.0.1:" << port_
                                              << "\"\n[mock_monitor.0]\nname = \"Mock\"\n"; }
        program_.emplace(std::vector<std::string>{WRENFOLD_BINARY, "--headless", "--config", (dir_ / "config.toml").string()},
                         std::vector<std::string>{}, dir_ / "output.txt");
        // Requests sent before this line is logged could be refused. If it does not come, the
        // assertion keeps the test body from running.
        ASSERT_TRUE(eventually([&] { return program_->logged("web server listening on"); })) << program_->output();
    }
    void TearDown() override {
        // The program goes first because its configuration and output lie in the directory removed
        // next. Errors of the removal end up in ec and do not fail the test.
        program_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path dir_;
    std::uint16_t port_ = 0;
    std::optional<Child> program_;
};

TEST_F(Bundle, RoutesServeTheEmbeddedFilesWithTheirIntegrity) {
    using wrenfold::testing::get;
    using wrenfold::testing::http;
    // Each route with its content type and the built file that the answer must equal byte for
    // byte.
    const struct {
        const char* path;
        const char* type;
        const char* file;
    } routes[] = {{"/", "text/html; charset=utf-8", WRENFOLD_UI_BUNDLE_PAGE},
                  {"/wrenfold-ui.js", "application/javascript", WRENFOLD_UI_BUNDLE_LOADER},
                  {"/wrenfold-ui_bg.wasm", "application/wasm", WRENFOLD_UI_BUNDLE_MODULE}};
    std::map<std::string, std::string> bodies;
    for (const auto& r : routes) {
        const auto answer = get(port_, r.path);
        EXPECT_EQ(answer.status, 200) << r.path;
        EXPECT_EQ(answer.header("content-type"), r.type);
        EXPECT_EQ(answer.body, slurp(r.file)) << r.path;
        EXPECT_EQ(answer.header("content-length"), std::to_string(answer.body.size()));
        for (const char* absent : {"cache-control", "etag", "last-modified", "content-encoding"})
            EXPECT_FALSE(answer.has_header(absent)) << r.path << " " << absent;
        EXPECT_EQ(get(port_, std::string(r.path) + "?v=2&x").body, answer.body);  // the query changes nothing
        // HEAD must give the same type and length as GET, but no body.
        const auto head = http(port_, "HEAD", r.path);
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.header("content-type"), r.type);
        EXPECT_EQ(head.header("content-length"), std::to_string(answer.body.size()));
        EXPECT_TRUE(head.body.empty());
        bodies[r.path] = answer.body;
    }
    // The length is given because the literal begins with a NUL, where a plain C string would end.
    // These eight bytes are the WebAssembly magic number and version 1.
    EXPECT_EQ(bodies["/wrenfold-ui_bg.wasm"].substr(0, 8), std::string("\0asm\1\0\0\0", 8));
    const auto& page = bodies["/"];
    // The digests are computed from the bytes just served, so a page built for another loader or
    // module fails here, as it would in the browser.
    EXPECT_NE(page.find("integrity=\"" + integrity(dir_, bodies["/wrenfold-ui.js"]) + "\""), std::string::npos);
    EXPECT_NE(page.find("integrity=\"" + integrity(dir_, bodies["/wrenfold-ui_bg.wasm"]) + "\""), std::string::npos);
    EXPECT_NE(page.find("<canvas id=\"the_canvas_id\">"), std::string::npos);
    EXPECT_NE(page.find("<title>wrenfold</title>"), std::string::npos);
}

TEST_F(Bundle, TheDashboardRunsInChromium) {
    // A second client on the bus that watches what the browser does. It has to finish its start
    // and init exchange before the driver runs, or it could miss the click.
    auto observer = WsClient::connect(port_);
    ASSERT_TRUE(observer);
    observer->send_text(R"({"kind":"start","version":["0.1.0"],"name":"observer"})");
    ASSERT_NE(observer->read_text().find("\"init\""), std::string::npos);

    // The driver bounds its own run (drive.mjs); the waits here only need to outlast it.
    const auto out = dir_ / "browser";
    std::filesystem::create_directories(out);
    Child driver({"/usr/bin/node", "--experimental-websocket", WRENFOLD_BROWSER_DRIVER,
                  "http://127.0.0.1:" + std::to_string(port_) + "/", out.string()},
                 {}, dir_ / "driver.txt");
    // The dashboard's own session: its address came from the page.
    EXPECT_TRUE(eventually([&] { return program_->logged("ws: client 'Wrenfold Dashboard' connected"); }, 250s))
        << program_->output() << driver.output();
    // The click on "Putting" reaches the bus from the browser's session.
    bool putting = false;
    const auto deadline = std::chrono::steady_clock::now() + 250s;
    // Each round reads one message and waits up to 30 s for it. Both texts must be in the same
    // message: the mode set to putting, and an actor id that begins with "ws.".
    while (!putting && std::chrono::steady_clock::now() < deadline) {
        const auto text = observer->read_text(30s);
        putting = text.find(R"("kind":"set_detection_mode","mode":"putting")") != std::string::npos &&
                  text.find(R"("actor":"ws.)") != std::string::npos;
    }
    EXPECT_TRUE(putting);
    // The driver must have ended before its summary and pictures are read, so that they are
    // complete.
    const auto exit = driver.wait_exit(260s);
    const auto summary = slurp(out / "summary.json");
    EXPECT_EQ(exit, 0) << summary << driver.output();
    EXPECT_NE(summary.find("\"consoleErrors\": []"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"saved\""), std::string::npos) << summary;
    // Not blank: a one-colour PNG of this size compresses to a few hundred bytes.
    ASSERT_TRUE(std::filesystem::exists(out / "dashboard.png")) << summary;
    EXPECT_GT(std::filesystem::file_size(out / "dashboard.png"), 10'000u);
    // Shows that the units saved in the browser reached the program's configuration file. It is
    // polled because the file may be written a little later.
    EXPECT_TRUE(eventually([&] { return slurp(dir_ / "config.toml").find("default_units = \"metric\"") != std::string::npos; }, 30s))
        << slurp(dir_ / "config.toml");
    // TearDown deletes the directory, so the pictures are copied out under names such as
    // "browser-dashboard.png". One that does not exist is skipped, and those of an earlier run are
    // overwritten.
    std::filesystem::create_directories(WRENFOLD_SCREENSHOT_DIR);
    for (const char* name : {"dashboard.png", "saved.png"})
        if (std::filesystem::exists(out / name))
            std::filesystem::copy_file(out / name, std::filesystem::path(WRENFOLD_SCREENSHOT_DIR) / (std::string("browser-") + name),
                                       std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace wrenfold::ui
