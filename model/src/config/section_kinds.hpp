#pragma once
// The section kinds of the configuration, one row each. Everything that is per kind comes
// from these rows: the configuration's tables and their JSON and TOML keys, the upsert
// actions, the store's changes, the settings routes, the debug texts and resolution
// (section_kind.hpp turns each row into a SectionKind, with the rest of the row from
// section_kind_rows.hpp: labels, defaults, address and the dashboard's form). A new kind is
// a new row here and in section_kind_rows.hpp, its section record, its resolution function
// and its actor's folder.
//
// Columns:
//   table    the table's key in JSON and TOML and the prefix of its actors' ids ("gspro.0")
//   record   the section record (sections.hpp)
//   upsert   the name of its upsert action in texts ("UpsertGsPro")
//   word     that action's tag word in JSON
//   action   that action's place among the upsert actions (ConfigAction's order)
//   resolve  its place in resolution order (devices first, the web server last)
//   legacy   whether the legacy file layout holds this table (its single web server apart)
//
// The rows stand in the configuration's field order, which is also the order of its JSON
// and TOML form.

// clang-format off
#define WRENFOLD_SECTION_KINDS(ROW)                                                                                   \
    /*  table               record                    upsert                   word                        action resolve legacy */ \
    ROW(webserver,          WebserverSection,         UpsertWebserver,         upsert_webserver,           0,     7,      false) \
    ROW(mevo,               MevoSection,              UpsertMevo,              upsert_mevo,                1,     0,      true)  \
    ROW(r10,                R10Section,               UpsertR10,               upsert_r10,                 2,     1,      false) \
    ROW(square,             SquareSection,            UpsertSquare,            upsert_square,              3,     2,      false) \
    ROW(mock_monitor,       MockMonitorSection,       UpsertMockMonitor,       upsert_mock_monitor,        6,     3,      true)  \
    ROW(openconnect_server, OpenConnectServerSection, UpsertOpenConnectServer, upsert_open_connect_server, 4,     4,      false) \
    ROW(gspro,              GsProSection,             UpsertGsPro,             upsert_gs_pro,              5,     5,      true)  \
    ROW(random_club,        RandomClubSection,        UpsertRandomClub,        upsert_random_club,         7,     6,      true)
// clang-format on
