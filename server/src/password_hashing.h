#pragma once

#include <stdexcept>

namespace pm {

// Thrown by hash_password and verify_password when too many checks already
// wait for the hashing thread: the caller answers 429 rather than queueing a
// flood of guesses behind which real sign-ins would wait.
struct PasswordHashingBusy : std::runtime_error {
    PasswordHashingBusy() : std::runtime_error("password hashing is busy") {}
};

} // namespace pm
