#include "app/src/runtime/state/mutations.hpp"

#include "app/src/runtime/logging.hpp"

namespace wrenfold::state::config {

using namespace wrenfold::config;

namespace {

template <class S>
Mutation upsert(SectionTable<S> WrenfoldConfig::*table, std::string index, S section) {
    return [table, index = std::move(index), section = std::move(section)](WrenfoldConfig& c) {
        (c.*table).insert_or_assign(index, section);
    };
}

}  // namespace

Mutation default_webserver() {
    return [](WrenfoldConfig& c) {
        c.webserver.insert_or_assign("0", WebserverSection{"Web Server", "127.0.0.1:5880"});
    };
}

Mutation upsert_webserver(std::string index, WebserverSection section) {
    return upsert(&WrenfoldConfig::webserver, std::move(index), std::move(section));
}
Mutation upsert_mevo(std::string index, MevoSection section) {
    return upsert(&WrenfoldConfig::mevo, std::move(index), std::move(section));
}
Mutation upsert_r10(std::string index, R10Section section) {
    return upsert(&WrenfoldConfig::r10, std::move(index), std::move(section));
}
Mutation upsert_square(std::string index, SquareSection section) {
    return upsert(&WrenfoldConfig::square, std::move(index), std::move(section));
}
Mutation upsert_open_connect_server(std::string index, OpenConnectServerSection section) {
    return upsert(&WrenfoldConfig::openconnect_server, std::move(index), std::move(section));
}
Mutation upsert_gs_pro(std::string index, GsProSection section) {
    return upsert(&WrenfoldConfig::gspro, std::move(index), std::move(section));
}
Mutation upsert_mock_monitor(std::string index, MockMonitorSection section) {
    return upsert(&WrenfoldConfig::mock_monitor, std::move(index), std::move(section));
}
Mutation upsert_random_club(std::string index, RandomClubSection section) {
    return upsert(&WrenfoldConfig::random_club, std::move(index), std::move(section));
}

Mutation remove(std::string prefix, std::string key) {
    return [prefix = std::move(prefix), key = std::move(key)](WrenfoldConfig& c) {
        if (prefix == "webserver") c.webserver.erase(key);
        else if (prefix == "mevo") c.mevo.erase(key);
        else if (prefix == "r10") c.r10.erase(key);
        else if (prefix == "square") c.square.erase(key);
        else if (prefix == "mock_monitor") c.mock_monitor.erase(key);
        else if (prefix == "openconnect_server") c.openconnect_server.erase(key);
        else if (prefix == "gspro") c.gspro.erase(key);
        else if (prefix == "random_club") c.random_club.erase(key);
        else log::warn("wrenfold::actors::system", "config remove: unknown prefix '{}'", prefix);
    };
}

}  // namespace wrenfold::state::config
