// The program's settings are one object for the whole process: each test
// here starts from the defaults, as the program does on a fresh profile,
// whatever an earlier test set and left (such as group outputs, which change
// what a loaded instrument's form writes).
#include "DorvelUI/Shell/AppSettings.h"

#include <gtest/gtest.h>

namespace {

class FreshSettingsEachTest : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { appSettings() = AppSettings{}; }
};

const bool freshSettingsListened = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSettingsEachTest);
    return true;
}();

} // namespace
