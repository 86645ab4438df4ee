#pragma once

// Test support: the directory registry is made once per process; tests that change the home
// folder make it again.

namespace quarn::detail {

// Forgets the registry so that the next path operation creates it again.
void resetQuarnPathsForTesting();

}  // namespace quarn::detail
