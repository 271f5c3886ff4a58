// The history of writes that the programs keep, in every test program and
// the programs it runs, goes under the build tree, never the user's own
// state folder. A test that looks at the history sets a folder of its own.
#include <cstdlib>

#ifndef RELAYCARD_TEST_TMP
#define RELAYCARD_TEST_TMP "/tmp/relaycard-test-tmp"
#endif

namespace {

const bool stateFolderSet = [] { return setenv("XDG_STATE_HOME", RELAYCARD_TEST_TMP "/state", 1) == 0; }();

}  // namespace
