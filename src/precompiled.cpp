// The source of vimo_core_pch: the target exists to build the precompiled header that the
// core's libraries share; this file adds nothing to it.
