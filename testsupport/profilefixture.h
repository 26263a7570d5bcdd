#pragma once
// The fixture of tests that work on the user profile: a fresh system root for each test and the
// profile opened in it. Header only: the test links the profile module itself.

#include "shared/profile/profile.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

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

    // A binary value as stored, whatever its length.
    void storeRaw(std::string_view app, std::string_view key, const std::string& value) {
        ASSERT_TRUE(profile().writeData(app, key, value.data(), value.size()));
    }
    // The stored value's bytes, or "<absent>" when there is no such value.
    std::string storedValue(std::string_view app, std::string_view key) {
        std::size_t stored = 0;
        std::size_t length = 0;
        if (profile().queryData(app, key, nullptr, length, &stored) != Lookup::Found)
            return "<absent>";
        std::string buffer(stored, '\0');
        length = stored;
        if (profile().queryData(app, key, buffer.data(), length) != Lookup::Found)
            return "<absent>";
        buffer.resize(length);
        return buffer;
    }

    ScopedRoot m_root;
    std::unique_ptr<Profile> m_profile;
};

} // namespace qv::test
