#include "ui/src/fonts.hpp"

#include <array>
#include <cmath>

#include <imgui.h>

#include "ui/src/resources.hpp"

namespace wrenfold::ui::fonts {

namespace {

constexpr std::array<float, 8> sizes{11, 12, 13, 14, 15, 16, 28, 32};
std::array<ImFont*, sizes.size()> regular{};
std::array<ImFont*, sizes.size()> bold{};
ImFont* mono_face = nullptr;

// Latin, Greek, Cyrillic and the punctuation the texts use (em dash, ellipsis, arrows).
constexpr ImWchar text_ranges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2010, 0x205E,
                                   0x2190, 0x21FF, 0x2212, 0x2212, 0x25A0, 0x25FF, 0};
// The large sizes only show the wordmark and the disconnected word.
constexpr ImWchar title_ranges[] = {0x0020, 0x007F, 0};

ImFont* add(const unsigned char* data, std::size_t size, float pixels, const ImWchar* ranges) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // the bytes are constants of the program
    config.OversampleH = 2;
    config.OversampleV = 1;
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(size), pixels,
                                                      &config, ranges);
}

}  // namespace

void load() {
    auto& io = ImGui::GetIO();
    io.Fonts->Clear();
    // The default face first: ImGui uses the first font added.
    const std::size_t default_index = 3;  // 14 points
    regular[default_index] = add(resources::font_sans, resources::font_sans_size, sizes[default_index], text_ranges);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const ImWchar* ranges = sizes[i] >= 20 ? title_ranges : text_ranges;
        if (i != default_index) regular[i] = add(resources::font_sans, resources::font_sans_size, sizes[i], ranges);
        bold[i] = add(resources::font_sans_bold, resources::font_sans_bold_size, sizes[i], ranges);
    }
    mono_face = add(resources::font_mono, resources::font_mono_size, 11, text_ranges);
    io.Fonts->Build();
}

ImFont* get(float size, bool strong) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < sizes.size(); ++i)
        if (std::fabs(sizes[i] - size) < std::fabs(sizes[best] - size)) best = i;
    return strong ? bold[best] : regular[best];
}

ImFont* mono() { return mono_face; }

}  // namespace wrenfold::ui::fonts
