// The regular-expression automaton for term-dictionary streams: one include for its
// public parts. `RegexAutomaton::create(pattern)` gives an `Automaton` for `FstStream`
// (lib/transducer) or a `RegexAutomatonError` (error.h). Built automata are immutable
// and may be shared between threads.
#pragma once

#include "lib/transducer_regex/error.h"
#include "lib/transducer_regex/src/dfa.h"
