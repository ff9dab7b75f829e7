/*
 * Turns the REST records into JSON text and back through the json codec, which takes their keys
 * from the field tables in api_json.hpp.
 */
#include "model/src/api.hpp"

#include "json/src/json.hpp"
#include "model/src/api_json.hpp"

namespace wrenfold::api {

// The json:: prefix matters: a plain to_json(response) would pick this same overload and recurse
// without end.
std::string to_json(const ActorStatusResponse& response) { return json::to_json(response); }
std::string to_json(const StatusResponse& response) { return json::to_json(response); }
std::string to_json(const PostSettingsResponse& response) { return json::to_json(response); }

tl::expected<StatusResponse, json::Error> read_status(std::string_view text) {
    return json::from_text<StatusResponse>(text);
}
tl::expected<ActorStatusResponse, json::Error> read_actor_status(std::string_view text) {
    return json::from_text<ActorStatusResponse>(text);
}
tl::expected<PostSettingsResponse, json::Error> read_post_settings(std::string_view text) {
    return json::from_text<PostSettingsResponse>(text);
}
tl::expected<ModeRequest, json::Error> read_mode_request(std::string_view text) {
    return json::from_text<ModeRequest>(text);
}

}  // namespace wrenfold::api
