#include "Engine/Model/AutomationList.h"
#include "Engine/Model/AutomationTargets.h"
#include "Engine/Model/ParameterTable.h"

#include <gtest/gtest.h>

// An automation entry is saved under its target's name; every entry that can
// be made must have one, the same as its parameter id's name, so that no
// entry is lost on save.
TEST(AutomationTargetNamesTest, EveryAcceptedTagIsSavedByItsParameterName)
{
    int accepted = 0;
    for (int tag = 0; tag < kNumParameterIds; ++tag) {
        if (!automationTagAccepted(tag, 0, 0) && !automationTagAccepted(tag, -1, 0))
            continue;
        ++accepted;
        const char* saved = automationTagName(tag);
        ASSERT_NE(saved, nullptr) << tag;
        EXPECT_STREQ(saved, parameterName(tag));
        int back = -1;
        EXPECT_TRUE(automationTagFromName(saved, back));
        EXPECT_EQ(back, tag);
    }
    EXPECT_GT(accepted, 90);
}

// And every name a patch can hold makes an entry again on load.
TEST(AutomationTargetNamesTest, EverySavedNameIsAcceptedBack)
{
    for (int tag = 0; tag < kNumParameterIds; ++tag) {
        if (!automationTagName(tag))
            continue;
        EXPECT_TRUE(automationTagAccepted(tag, 0, 0) || automationTagAccepted(tag, -1, 0)) << tag;
    }
}
