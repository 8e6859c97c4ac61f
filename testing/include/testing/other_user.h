// Work done as a user who is neither root nor the test's own: what such a user may and may not
// do with files. Only root can switch users, so a test as another user skips without root.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace testuser {

// nobody: owns nothing of the test's, so it stands for the local user that a file is kept from.
constexpr uid_t kOther = 65534;

// Runs body in a forked child as uid (gid the same, no supplementary groups), in `folder`, which
// the child enters before it switches: the user needs no way through the folders above it (the
// test's TMPDIR is private). Gives body's result (0 to 254), or -1 when the child could not
// switch or did not end by itself.
int RunAs(uid_t uid, const std::string& folder, const std::function<int()>& body);

}  // namespace testuser
