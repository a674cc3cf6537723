#!/usr/bin/env bash
# Runs the file search's end-to-end test against the desktop's real file indexer, in a
# session of its own (indexer_session.sh): the test's cases that need the indexer, then,
# with the indexer stopped, the cases that expect it to be missing. The fixture folder
# lies in the session's home folder; the test adds it to the crawl scope through the file
# search's own configuration command.
#
#   with_indexer.sh <test binary> <work folder>
set -u

test_bin=$(realpath "$1")
source "$(dirname "$(realpath "$0")")/indexer_session.sh"
start_indexer_session "$2"

# The fixture: names to find by prefix, and words to find in the contents.
export VIMO_FIXTURE_DIR=$HOME/Documents/vimo-fixture
mkdir -p "$VIMO_FIXTURE_DIR/nested"
echo "the marmalade recipe needs oranges" >"$VIMO_FIXTURE_DIR/quillwort_notes.txt"
echo "meeting about the zanzibar project" >"$VIMO_FIXTURE_DIR/nested/agenda.md"
echo "nothing to see" >"$VIMO_FIXTURE_DIR/plain.txt"

"$test_bin" --gtest_filter='FileSearchEndToEnd.WithIndexer*'
first=$?
stop_indexer || session_fail "the indexer did not leave the bus"
"$test_bin" --gtest_filter='FileSearchEndToEnd.WithoutIndexer*'
second=$?
((first == 0 && second == 0))
