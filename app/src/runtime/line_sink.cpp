/*
 * Formats log lines on the thread that logs them and writes them straight to a file descriptor. A
 * line goes from the thread's own formatter through optional colouring to either the thread's open
 * batch or write_out. Formatter, batch depth and batch text are thread-local and need no lock; the
 * mutex taken in write_out orders the writes themselves.
 */
#include "app/src/runtime/line_sink.hpp"

#include <limits.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string_view>

#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>

namespace wrenfold::log {
namespace {

// spdlog's own colours, so a terminal shows what it showed before.
constexpr std::array<std::string_view, 7> kColours{
    "\033[37m",           // trace
    "\033[36m",           // debug
    "\033[32m",           // info
    "\033[33m\033[1m",    // warn
    "\033[31m\033[1m",    // error
    "\033[1m\033[41m",    // critical
    "\033[m",             // off
};
constexpr std::string_view kReset = "\033[m";

struct ThreadFormatter {
    // Identifies the prototype this clone came from; it is compared, not dereferenced.
    const spdlog::formatter* cloned_from = nullptr;
    std::unique_ptr<spdlog::formatter> formatter;
};

thread_local ThreadFormatter t_formatter;
thread_local int t_batch_depth = 0;
thread_local std::string t_batch;

}  // namespace

LineSink::LineSink(int fd)
    : fd_(fd),
      colours_(spdlog::details::os::in_terminal(fd == STDERR_FILENO ? stderr : stdout) &&
               spdlog::details::os::is_color_terminal()),
      prototype_(std::make_shared<spdlog::pattern_formatter>()) {}

void LineSink::set_pattern(const std::string& pattern) {
    prototype_ = std::make_shared<spdlog::pattern_formatter>(pattern);
}

void LineSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) { prototype_ = std::move(formatter); }

void LineSink::log(const spdlog::details::log_msg& msg) {
    auto& local = t_formatter;
    // spdlog's pattern formatter keeps cached time fields while it formats, so threads cannot
    // share one. A thread clones on its first line and again once the prototype has been replaced.
    if (local.cloned_from != prototype_.get()) {
        local.formatter = prototype_->clone();
        local.cloned_from = prototype_.get();
    }
    spdlog::memory_buf_t formatted;
    local.formatter->format(msg, formatted);
    std::string_view text(formatted.data(), formatted.size());

    std::string coloured;
    // The range holds byte offsets that the formatter sets from %^ and %$; it is empty when the
    // pattern has no such marks.
    if (colours_ && msg.color_range_end > msg.color_range_start) {
        // The longest colour code is 9 bytes and the reset 3, so 16 spare bytes avoid a second
        // allocation.
        coloured.reserve(text.size() + 16);
        coloured.append(text.substr(0, msg.color_range_start));
        coloured.append(kColours[static_cast<std::size_t>(msg.level)]);
        coloured.append(text.substr(msg.color_range_start, msg.color_range_end - msg.color_range_start));
        coloured.append(kReset);
        coloured.append(text.substr(msg.color_range_end));
        text = coloured;
    }
    if (t_batch_depth > 0) {
        t_batch.append(text);
        return;
    }
    write_out(text);
}

void LineSink::begin_batch() { ++t_batch_depth; }

void LineSink::end_batch() {
    // An inner batch leaves the depth above zero and its text waiting for the outermost end.
    if (--t_batch_depth > 0 || t_batch.empty()) return;
    write_out(t_batch);
    t_batch.clear();
}

void LineSink::write_out(std::string_view text) {
    // Whatever else went to stdout through its buffer comes first, as it did when lines went
    // through that buffer too.
    if (fd_ == STDOUT_FILENO) std::fflush(stdout);
    std::shared_lock shared(long_line_, std::defer_lock);
    std::unique_lock alone(long_line_, std::defer_lock);
    // A pipe keeps a write of up to PIPE_BUF bytes whole. A batch counts as one text here, so many
    // short lines together may need the exclusive lock.
    if (text.size() <= PIPE_BUF) shared.lock();
    else alone.lock();
    while (!text.empty()) {
        const auto n = ::write(fd_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere left to say so
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace wrenfold::log
