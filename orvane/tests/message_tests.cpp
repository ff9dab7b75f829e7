#include <gtest/gtest.h>

#include "json/src/json.hpp"
#include "orvane/src/message.hpp"

namespace {

using orvane::message::Handedness;
using orvane::message::Severity;

TEST(Enumerations, ExactWordsOnly) {
    EXPECT_EQ(json::from_text<Severity>(R"("critical")"), Severity::Critical);
    for (const char* bad : {R"("Critical")", R"("CRITICAL")", R"("crit")"})
        EXPECT_EQ(json::from_text<Severity>(bad).error().message.rfind("unknown variant", 0), 0u) << bad;
    EXPECT_EQ(json::from_text<Handedness>(R"("lh")"), Handedness::LeftHanded);
    EXPECT_EQ(json::to_json(Handedness::LeftHanded), R"("lh")");
    EXPECT_EQ(json::from_text<Handedness>(R"("LH")").error().message, "unknown variant `LH`, expected `rh` or `lh`");
    EXPECT_EQ(json::from_text<Handedness>(R"("left")").error().message, "unknown variant `left`, expected `rh` or `lh`");
}

}  // namespace
