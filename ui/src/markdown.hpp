#pragma once
// A small Markdown viewer for Dear ImGui: md4c parses the document once into blocks, which
// are drawn each frame (headings, paragraphs, lists, code blocks, tables, rules).

#include <string>
#include <string_view>
#include <vector>

namespace wrenfold::ui::markdown {

struct Block {
    enum class Kind { Heading, Paragraph, Code, Item, Table, Rule, Quote };
    Kind kind = Kind::Paragraph;
    int level = 0;  // heading level, or list depth
    std::string text;
    std::vector<std::vector<std::string>> rows;  // tables: the header row first
};

struct Cache {
    const char* source = nullptr;  // the document the blocks were made from
    std::vector<Block> blocks;
};

// The document's blocks (used by the viewer and by tests).
std::vector<Block> parse(std::string_view text);
// Draws the document into the current window, parsing it into `cache` the first time.
void render(Cache& cache, std::string_view text);

}  // namespace wrenfold::ui::markdown
