/*
 * Turns Markdown into a flat list of blocks and draws that list with ImGui. md4c walks the
 * document and calls enter_block, text and leave_block, which share one Builder: entering a block
 * may append a Block and point target at the string that the following text goes to. Nesting is
 * kept only as counters, so lists and quotes become levels and kinds rather than a tree. render
 * parses when the cache was made from another source and otherwise just draws the stored blocks,
 * so most frames need no parsing.
 */
#include "ui/src/markdown.hpp"

#include <algorithm>

#include <imgui.h>
#include <md4c.h>

#include "ui/src/fonts.hpp"

namespace wrenfold::ui::markdown {

namespace {

// State the md4c callbacks share during one parse. target points into blocks, so it is good only
// until the vector grows; open sets it again after each push_back, which may move the strings.
struct Builder {
    std::vector<Block> blocks;
    int list_depth = 0;
    int item_open = 0;
    int quote_depth = 0;
    bool in_table = false;
    std::string* target = nullptr;

    Block& open(Block::Kind kind, int level = 0) {
        blocks.push_back(Block{kind, level, {}, {}});
        target = &blocks.back().text;
        return blocks.back();
    }
};

int enter_block(MD_BLOCKTYPE type, void* detail, void* user) {
    auto& b = *static_cast<Builder*>(user);
    switch (type) {
        case MD_BLOCK_H: b.open(Block::Kind::Heading, static_cast<int>(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level)); break;
        case MD_BLOCK_P:
            if (b.in_table) break;
            // md4c reports the paragraph of a loose item right after the item itself. The first
            // paragraph finds the item still empty and fills it; a second one finds text there and
            // opens a block of its own.
            if (b.item_open > 0 && b.target && !b.blocks.empty() && b.blocks.back().kind == Block::Kind::Item &&
                b.blocks.back().text.empty())
                break;  // the paragraph of a loose list item continues the item
            b.open(b.quote_depth > 0 ? Block::Kind::Quote : Block::Kind::Paragraph);
            break;
        case MD_BLOCK_CODE: b.open(Block::Kind::Code); break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL: ++b.list_depth; break;
        case MD_BLOCK_LI:
            ++b.item_open;
            // The list was entered before its items, so the level is 1 for an outer item and 2 for
            // one nested once.
            b.open(Block::Kind::Item, b.list_depth);
            break;
        case MD_BLOCK_HR: b.open(Block::Kind::Rule); break;
        case MD_BLOCK_QUOTE: ++b.quote_depth; break;
        case MD_BLOCK_TABLE:
            b.in_table = true;
            b.open(Block::Kind::Table);
            b.target = nullptr;
            break;
        case MD_BLOCK_TR:
            if (!b.blocks.empty()) b.blocks.back().rows.emplace_back();
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            if (!b.blocks.empty() && !b.blocks.back().rows.empty()) {
                b.blocks.back().rows.back().emplace_back();
                b.target = &b.blocks.back().rows.back().back();
            }
            break;
        default: break;
    }
    return 0;
}

int leave_block(MD_BLOCKTYPE type, void*, void* user) {
    auto& b = *static_cast<Builder*>(user);
    switch (type) {
        case MD_BLOCK_UL:
        case MD_BLOCK_OL: --b.list_depth; break;
        case MD_BLOCK_LI: --b.item_open; break;
        case MD_BLOCK_QUOTE: --b.quote_depth; break;
        case MD_BLOCK_TABLE: b.in_table = false; break;
        default: break;
    }
    return 0;
}

// Spans leave no trace in the blocks: their text still reaches the text callback, while emphasis
// and link targets are dropped. Returning 0 lets md4c go on; another value would stop the parse.
int span(MD_SPANTYPE, void*, void*) { return 0; }

int text(MD_TEXTTYPE type, const MD_CHAR* chars, MD_SIZE size, void* user) {
    auto& b = *static_cast<Builder*>(user);
    if (!b.target) return 0;
    switch (type) {
        case MD_TEXT_BR: *b.target += '\n'; break;
        case MD_TEXT_SOFTBR: *b.target += ' '; break;
        case MD_TEXT_NULLCHAR: break;
        default: b.target->append(chars, size); break;
    }
    return 0;
}

void draw_code(const std::string& code) {
    ImGui::PushFont(fonts::mono());
    const auto pos = ImGui::GetCursorScreenPos();
    // Measured with the mono face already pushed, so the background fits. With 4 pixels of padding
    // all round, code of 100 by 26 gets a rectangle of 108 by 34, added first so that the text
    // lies on it.
    const auto size = ImGui::CalcTextSize(code.c_str(), code.c_str() + code.size());
    const float pad = 4;
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(pos.x, pos.y), ImVec2(pos.x + size.x + 2 * pad, pos.y + size.y + 2 * pad),
                                              IM_COL32(40, 40, 48, 255), 3);
    ImGui::SetCursorScreenPos(ImVec2(pos.x + pad, pos.y + pad));
    ImGui::TextUnformatted(code.c_str(), code.c_str() + code.size());
    ImGui::SetCursorScreenPos(ImVec2(pos.x, pos.y + size.y + 2 * pad));
    ImGui::Dummy(ImVec2(size.x + 2 * pad, 4));
    ImGui::PopFont();
}

}  // namespace

std::vector<Block> parse(std::string_view source) {
    Builder builder;
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MD_DIALECT_GITHUB;
    parser.enter_block = enter_block;
    parser.leave_block = leave_block;
    parser.enter_span = span;
    parser.leave_span = span;
    parser.text = text;
    md_parse(source.data(), static_cast<MD_SIZE>(source.size()), &parser, &builder);
    // md4c ends each code line with a newline; the last one would add an empty line to the
    // background in draw_code.
    for (auto& block : builder.blocks)
        if (block.kind == Block::Kind::Code)
            while (!block.text.empty() && block.text.back() == '\n') block.text.pop_back();
    // blocks is a member of a local, not a local itself, so without the move it would be copied.
    return std::move(builder.blocks);
}

void render(Cache& cache, std::string_view source) {
    // The document is known by its address, not its contents: the caller must pass text that stays
    // in place and unchanged, or the old blocks are drawn.
    if (cache.source != source.data()) {
        cache.blocks = parse(source);
        cache.source = source.data();
    }
    for (const auto& block : cache.blocks) {
        switch (block.kind) {
            case Block::Kind::Heading: {
                static constexpr float heading_sizes[] = {28, 16, 15, 14, 14, 14};
                ImGui::Spacing();
                // Clamping keeps the index within 0 to 5; level 2 takes entry 1, which is 16
                // points.
                ImGui::PushFont(fonts::get(heading_sizes[std::clamp(block.level, 1, 6) - 1], true));
                ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(180, 200, 255, 255));
                // The text goes through %s because TextWrapped reads its first argument as a
                // format, and a percent sign in the document would be taken as part of one.
                ImGui::TextWrapped("%s", block.text.c_str());
                ImGui::PopStyleColor();
                ImGui::PopFont();
                if (block.level <= 2) ImGui::Separator();
                break;
            }
            case Block::Kind::Paragraph: ImGui::TextWrapped("%s", block.text.c_str()); break;
            case Block::Kind::Quote:
                ImGui::Indent(12);
                ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(170, 170, 170, 255));
                ImGui::TextWrapped("%s", block.text.c_str());
                ImGui::PopStyleColor();
                ImGui::Unindent(12);
                break;
            case Block::Kind::Code: draw_code(block.text); break;
            case Block::Kind::Item: {
                const float indent = 16.0f * static_cast<float>(std::max(block.level, 1));
                ImGui::Indent(indent);
                ImGui::Bullet();
                ImGui::SameLine();
                ImGui::TextWrapped("%s", block.text.c_str());
                ImGui::Unindent(indent);
                break;
            }
            case Block::Kind::Rule: ImGui::Separator(); break;
            case Block::Kind::Table: {
                std::size_t columns = 0;
                for (const auto& row : block.rows) columns = std::max(columns, row.size());
                if (columns == 0) break;
                // The block's index makes the table's ID unique among the tables of the document.
                // At most 64 columns are made and the cell loop stops at the same number, since a
                // column index must lie below the count.
                if (ImGui::BeginTable(("##table" + std::to_string(&block - cache.blocks.data())).c_str(),
                                      static_cast<int>(std::min<std::size_t>(columns, 64)),
                                      ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
                    for (std::size_t r = 0; r < block.rows.size(); ++r) {
                        ImGui::TableNextRow(r == 0 ? ImGuiTableRowFlags_Headers : 0);
                        for (std::size_t c = 0; c < block.rows[r].size() && c < 64; ++c) {
                            ImGui::TableSetColumnIndex(static_cast<int>(c));
                            if (r == 0) ImGui::PushFont(fonts::get(14, true));
                            ImGui::TextWrapped("%s", block.rows[r][c].c_str());
                            if (r == 0) ImGui::PopFont();
                        }
                    }
                    ImGui::EndTable();
                }
                break;
            }
        }
        ImGui::Spacing();
    }
}

}  // namespace wrenfold::ui::markdown
