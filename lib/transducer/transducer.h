// The term-dictionary transducer: one include for its public parts.
//
// - `FstBuilder` (src/raw/build.h) writes an image from sorted keys into a `Sink`.
// - `FstImage` (src/raw/fst.h) opens an image in place and looks keys up.
// - `FstStream` (src/raw/stream.h) walks keys in order between bounds through an
//   `Automaton` (src/automaton/automaton.h): `AlwaysMatch`, `PrefixAutomaton`, or
//   `LevenshteinAutomaton` (src/automaton/levenshtein.h); the regular-expression
//   automaton lives in lib/transducer_regex.
// - `FlatFst` (src/raw/flat.h) decodes a whole image once for walks that visit many nodes.
// - Errors: lib/transducer/error.h.
// Thread rules are stated in each header: builders and streams belong to one thread,
// images and automata are immutable and shared freely.
#pragma once

#include "lib/transducer/error.h"
#include "lib/transducer/src/automaton/automaton.h"
#include "lib/transducer/src/automaton/levenshtein.h"
#include "lib/transducer/src/raw/build.h"
#include "lib/transducer/src/raw/flat.h"
#include "lib/transducer/src/raw/fst.h"
#include "lib/transducer/src/raw/sink.h"
#include "lib/transducer/src/raw/stream.h"
