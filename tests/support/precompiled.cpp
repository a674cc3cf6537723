// The source of vimo_test_pch: the target exists to build the precompiled header that the
// test binaries share; this file adds nothing to it.
