// The engine's file systems for tests and benchmarks: `MemFileSystem` keeps every file in
// memory, `FaultFileSystem` fails chosen writes and syncs. Applications use the real
// file system through lib/engine/engine.h and never need these.
#pragma once

#include "lib/engine/src/kvstore/fault_file_system.h"
#include "lib/engine/src/kvstore/mem_file_system.h"
