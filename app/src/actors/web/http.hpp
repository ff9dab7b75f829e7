#pragma once
// The server's own view of an HTTP request and answer: what the router and the handlers
// need, free of the HTTP library's types.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wrenfold::actors::web {

enum class Method { Get, Head, Post, Options, Other };

struct Request {
    Method method = Method::Get;
    std::string path;   // raw, as sent, without the query
    std::string query;  // raw, after the first '?'
    std::optional<std::string> content_type;
    std::optional<std::string> origin;
    std::optional<std::string> host;
    std::string body;
    std::string peer;  // the client's address, without the port
};

struct Response {
    unsigned status = 200;
    std::string content_type;  // none when empty
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // A body of constant bytes in the program image, sent without a copy (used instead of
    // `body` when not empty).
    std::string_view static_body;

    static Response empty(unsigned status) { return Response{status, {}, {}, {}}; }
    static Response json(unsigned status, std::string body) {
        return Response{status, "application/json", std::move(body), {}};
    }
    static Response text(unsigned status, std::string body) {
        return Response{status, "text/plain; charset=utf-8", std::move(body), {}};
    }
    static Response constant(std::string_view content_type, std::string_view bytes) {
        Response r{200, std::string(content_type), {}, {}};
        r.static_body = bytes;
        return r;
    }
};

// "/api/shots?limit=5" -> path and query, split at the first '?'. An absolute-form target
// ("http://host/api/shots") is reduced to its path first.
std::pair<std::string, std::string> split_target(std::string_view target);

}  // namespace wrenfold::actors::web
