#pragma once
// The fixture of tests that work on the user profile: a fresh system root for each test and the
// profile opened in it. Header only: the test links the profile module itself.

#include "shared/profile/profile.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace qv::test {

class ProfileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_profile = Profile::openUserProfile(&error);
        ASSERT_TRUE(m_profile) << error;
    }

    Profile& profile() { return *m_profile; }
    std::filesystem::path file() const { return Profile::userProfilePath(); }

    ScopedRoot m_root;
    std::unique_ptr<Profile> m_profile;
};

} // namespace qv::test
