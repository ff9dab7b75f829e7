#pragma once
// Files built into the program: fonts, the API reference and the window icon.

#include <cstddef>
#include <span>
#include <string_view>

namespace wrenfold::ui::resources {

extern const unsigned char font_sans[];
extern const std::size_t font_sans_size;
extern const unsigned char font_sans_bold[];
extern const std::size_t font_sans_bold_size;
extern const unsigned char font_mono[];
extern const std::size_t font_mono_size;
extern const unsigned char icon_png[];
extern const std::size_t icon_png_size;
extern const unsigned char api_md[];
extern const std::size_t api_md_size;

inline std::string_view api_reference() {
    return {reinterpret_cast<const char*>(api_md), api_md_size};
}

}  // namespace wrenfold::ui::resources
