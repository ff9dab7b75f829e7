#pragma once
// Every duration and resource bound of the web server, in one place so that tests can
// shorten them. The defaults are the production values.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "app/src/runtime/actors/template_limiter.hpp"

namespace wrenfold::actors::web {

using namespace std::chrono_literals;

struct WebTimings {
    std::chrono::milliseconds bind_retry = 3s;      // between failed binds
    std::chrono::milliseconds status_period = 5s;   // the status ticker
    std::chrono::milliseconds settings_wait = 10s;  // for the outcome of a settings post
    // From accepting a connection, or from the end of its previous answer, to the end of its
    // next request header; a header trickled in byte by byte gets no more time.
    std::chrono::milliseconds header_timeout = 10s;
    // From the end of a request header to the end of its body, however it trickles in.
    std::chrono::milliseconds body_timeout = 10s;
    std::chrono::milliseconds idle_timeout = 60s;   // a stalled write, a WebSocket upgrade or close
    // A WebSocket peer silent this long is closed; halfway through the silence it is pinged,
    // and the answer counts.
    std::chrono::milliseconds ws_idle_timeout = 30s;
    // Reading what a refused client still sends before closing, at most this long in all.
    std::chrono::milliseconds linger = 1s;
    // A stopping server lets requests being answered finish this long, then closes them.
    std::chrono::milliseconds shutdown_grace = 1s;
    // Between two of an actor's status (or telemetry) messages on the WebSocket streams once
    // its burst is spent; those that come sooner are merged into one.
    std::chrono::milliseconds status_interval = 100ms;
};

struct WebLimits {
    std::size_t body_bytes = 2'097'152;         // request bodies, chunked ones included
    std::size_t ws_message_bytes = 64 * 1024;   // one WebSocket message from a client
    std::size_t connections = 512;              // open HTTP connections, WebSocket sessions apart
    std::size_t websocket_sessions = 256;       // open WebSocket sessions, started or not
    std::size_t pending_sessions = 64;          // WebSocket sessions still waiting for a start message
    // What one remote address may hold of those: a browser, a phone and an overlay or two on
    // one machine stay well inside.
    std::size_t connections_per_address = 64;
    std::size_t websocket_sessions_per_address = 16;
    // Shot-mode changes (the route and the WebSocket command) and settings posts from one
    // address: a burst, then a steady rate; beyond it they are refused before they do anything.
    LimiterSettings mode_changes{20, 200ms};
    LimiterSettings settings_posts{10, 1000ms};
    std::size_t session_backlog = 1024;         // bus messages queued for one session before the oldest go
    std::size_t session_backlog_bytes = 4'194'304;  // and their bytes (an ordinary message has a few hundred)
    std::size_t history = 1000;                 // finished shots kept
    std::size_t history_bytes = 1'048'576;      // and their bytes (a shot takes about half a kilobyte)
    // The JSON texts of recent messages that the sessions share, with the messages they keep
    // alive; a text that had to go is written again when it is needed.
    std::size_t text_cache_bytes = 8'388'608;
    std::size_t open_shots = 256;               // shots triggered but not finished
    std::size_t status_burst = 8;               // an actor's statuses (or telemetry) let out at once
};

struct WebOptions {
    WebTimings timings;
    WebLimits limits;
};

}  // namespace wrenfold::actors::web
