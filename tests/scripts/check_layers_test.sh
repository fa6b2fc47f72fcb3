#!/usr/bin/env bash
# scripts/check-layers over a scratch copy of the tree: it passes as the tree stands, and fails once an
# include is planted that closes a circle between two folders of src/ (or of include/velmora), or that
# its table of src/ folders does not allow.
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fresh_copy() {
  rm -rf "$scratch/tree"
  mkdir -p "$scratch/tree"
  cp -r "$source_dir/scripts" "$source_dir/src" "$source_dir/include" "$scratch/tree/"
}

expect_pass() {
  if ! out=$("$scratch/tree/scripts/check-layers" 2>&1); then
    echo "FAIL: check-layers rejected the tree as it stands:"; echo "$out"; exit 1
  fi
}

# $1: what was planted; $2: a line check-layers must print about it.
expect_refused() {
  local out
  if out=$("$scratch/tree/scripts/check-layers" 2>&1); then
    echo "FAIL: check-layers passed with $1:"; echo "$out"; exit 1
  fi
  if ! grep -qF -- "$2" <<<"$out"; then
    echo "FAIL: with $1, check-layers did not say \"$2\":"; echo "$out"; exit 1
  fi
  echo "ok: $1"
}

fresh_copy
expect_pass
echo "ok: the tree as it stands"

# src/rest uses the transport; the transport reaching back into src/rest closes a circle.
fresh_copy
echo '#include "rest/status_checked_call.hpp"' >>"$scratch/tree/src/transport/transfer.cpp"
expect_refused "src/transport including a header of src/rest" "the folders of src/ include one another in a circle"

# src/openai sits on src/streaming; a streaming source including an openai header of src/ is refused
# both as outside its line of the table and as a circle.
fresh_copy
mkdir -p "$scratch/tree/src/openai"
echo '#pragma once' >"$scratch/tree/src/openai/planted.hpp"
echo '#include "openai/planted.hpp"' >>"$scratch/tree/src/streaming/event_reader.cpp"
expect_refused "src/streaming including a header of src/openai" "src/streaming/event_reader.cpp includes openai/planted.hpp"
expect_refused "src/streaming including a header of src/openai (the circle)" "the folders of src/ include one another in a circle"

# The public folders: rest/ includes openai/, so openai/ including rest/ closes a circle.
fresh_copy
echo '#include "velmora/rest/responses.hpp"' >>"$scratch/tree/include/velmora/openai/model.hpp"
expect_refused "openai/ including rest/" "the folders of include/velmora include one another in a circle"

# A new folder of src/ must be given its line of the table.
fresh_copy
mkdir -p "$scratch/tree/src/planted"
echo 'int planted;' >"$scratch/tree/src/planted/planted.cpp"
expect_refused "a folder of src/ without a line in the table" "src/planted has no line"
