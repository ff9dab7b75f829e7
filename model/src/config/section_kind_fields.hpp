#pragma once
// The pieces of a section-kind row (section_kind_rows.hpp) besides its texts: where its
// address lives and what an absent one means, and the settings form's fields. A field says
// which value of the kind's form record edits which value of its section record, and the
// texts the dashboard shows with it; the dashboard loads, checks, writes and draws each kind
// of field in one place.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "model/src/config/calibration.hpp"
#include "model/src/game_state.hpp"
#include "orvane/src/units.hpp"

namespace wrenfold::config::form {

// The section value holding the kind's address ("address", "bind"), and the address an
// absent one stands for; that fallback is also the example the texts give.
template <class Section, class Value>
struct AddressRule {
    Value Section::*member;
    std::string_view fallback;
};

// A field's label and hover text (a check box's caption; a folding block's heading).
struct Texts {
    std::string_view label;
    std::string_view tip;
};

// A distance as typed: the number's text and the unit's word ("feet").
struct DistanceText {
    std::string value;
    std::string unit;
    friend bool operator==(const DistanceText&, const DistanceText&) = default;
};

// An IP address and port, required; absent (empty) when the section's value is optional.
template <class Form, class Section, class Value>
struct SocketAddress {
    std::string Form::*state;
    Value Section::*value;  // std::string or std::optional<std::string>
    Texts texts;
    std::string_view example;
    bool hint = false;  // the example also shown in the empty field
};

// A Bluetooth device (address, UUID or advertised name); blank means "find one".
template <class Form, class Section>
struct BluetoothDevice {
    std::string Form::*state;
    std::optional<std::string> Section::*value;
    Texts texts;
    std::string_view hover;
};

template <class T>
struct Option {
    std::string_view text;
    T value;
};

// One of a few values; a value among none of the options shows as the last option.
template <class Form, class Section, class T>
struct Choice {
    T Form::*state;
    std::optional<T> Section::*value;
    T absent;
    std::string_view id;
    Texts texts;
    std::span<const Option<T>> options;
    float widths = 1;  // in field widths
};

// A number and a unit; a text that is no number leaves the value out.
template <class Form, class Section>
struct Distance {
    DistanceText Form::*state;
    std::optional<orvane::units::Distance> Section::*value;
    std::string_view absent_value;  // shown when the section has none
    std::string_view absent_unit;
    std::string_view id;
    Texts texts;
};

// A plain number with its unit written after the field.
template <class Form, class Section>
struct Number {
    std::string Form::*state;
    std::optional<double> Section::*value;
    std::string_view absent;
    std::string_view id;
    Texts texts;
    std::string_view suffix;
};

template <class Form, class Section>
struct Check {
    bool Form::*state;
    std::optional<bool> Section::*value;
    bool absent;
    Texts texts;
};

// Millimetres per club, the putter apart, in a block that folds; blank keeps the default.
template <class Form, class Section>
struct ClubCalibration {
    std::map<game_state::Club, std::string> Form::*state;
    Calibration Section::*value;
    std::string_view id;
    Texts texts;
};

// The actor id of a launch monitor, or none for any.
template <class Form, class Section>
struct Monitor {
    std::string Form::*state;
    std::optional<std::string> Section::*value;
    std::string_view id;
    Texts texts;
};

// The form record of a kind whose only field is its name.
struct NameOnly {
    friend bool operator==(const NameOnly&, const NameOnly&) = default;
};

}  // namespace wrenfold::config::form
