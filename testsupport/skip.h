#pragma once
// A test that needs a part of the machine which a developer's may lack (a private spooler, the
// right to mount) skips without it; CI always has it, so there a missing part is a failure.

#include <gtest/gtest.h>

#include <cstdlib>

#define QV_SKIP_OUTSIDE_CI(reason)                                                                 \
    do {                                                                                           \
        if (std::getenv("CI") != nullptr)                                                          \
            FAIL() << "CI must have this: " << reason;                                             \
        GTEST_SKIP() << reason;                                                                    \
    } while (false)
