#!/usr/bin/env bash
# Runs file_search_bench against the desktop's real file indexer: a session of its own
# (tests/file_search/indexer_session.sh) in which the benchmark writes its 10,000 fixture
# files, adds them to the crawl scope, waits until they are indexed and measures.
#
#   bench/file_search_indexer.sh <path to file_search_bench> <work folder> [benchmark flags]
set -u
bench=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
source "$here/../tests/file_search/indexer_session.sh"
start_indexer_session "$2"
shift 2
VIMO_BENCH_DESKTOP=1 "$bench" "$@"
