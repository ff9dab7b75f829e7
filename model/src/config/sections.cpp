/*
 * Forwards each record's defaults() to its row, so the values are written once. The bodies stand
 * here because section_kind_rows.hpp itself includes sections.hpp, which therefore cannot include
 * it back.
 */
#include "model/src/config/sections.hpp"

#include "model/src/config/section_kind_rows.hpp"

namespace wrenfold::config {

MevoSection MevoSection::defaults() { return SectionRow<MevoSection>::defaults(); }

R10Section R10Section::defaults() { return SectionRow<R10Section>::defaults(); }

SquareSection SquareSection::defaults() { return SectionRow<SquareSection>::defaults(); }

OpenConnectServerSection OpenConnectServerSection::defaults() { return SectionRow<OpenConnectServerSection>::defaults(); }

GsProSection GsProSection::defaults() { return SectionRow<GsProSection>::defaults(); }

}  // namespace wrenfold::config
