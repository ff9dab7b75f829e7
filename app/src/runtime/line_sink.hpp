#pragma once
// The log's sink: every line is formatted by the thread that logs it and goes out in one
// write(2) of its own, so threads that log at once neither queue behind each other's system
// calls nor share a flush.

#include <memory>
#include <shared_mutex>
#include <string>

#include <spdlog/sinks/sink.h>

namespace wrenfold::log {

class LineSink final : public spdlog::sinks::sink {
public:
    // Writes to `fd`, coloured by level when it is a colour terminal.
    explicit LineSink(int fd);

    void log(const spdlog::details::log_msg& msg) override;
    void flush() override {}
    // The pattern is set before the first line; it is not changed while threads log.
    void set_pattern(const std::string& pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

    // While this thread holds a batch open, its lines wait and go out in one write when the
    // outermost batch ends.
    void begin_batch();
    void end_batch();

private:
    void write_out(std::string_view text);

    int fd_;
    bool colours_;
    std::shared_ptr<const spdlog::formatter> prototype_;  // each thread formats with a clone
    // Short lines write side by side (the kernel keeps each whole); a long one writes alone,
    // as a pipe may split it.
    std::shared_mutex long_line_;
};

}  // namespace wrenfold::log
