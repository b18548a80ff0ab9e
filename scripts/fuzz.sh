#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs them.
#
#   scripts/fuzz.sh [SECONDS] [TARGET ...]   fuzz each target for SECONDS (default 60)
#   scripts/fuzz.sh ci                       the fixed check: replay every corpus, then
#                                            a fixed number of inputs from a fixed seed
#
# Targets: reader, workspace, eval, world, diff (all by default). Each fuzzes in its own
# working directory under build/fuzz/work/; what it finds new goes to
# build/fuzz/corpus/TARGET, crashes, leaks and timeouts to build/fuzz/findings/.
# The seeds are fuzz/corpus/TARGET; the Workspace seeds are made here by SAVE.
# Exit status 1 when any run found something.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
"$root/scripts/install-fuzz-deps.sh"

CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLYVE_FUZZ=ON \
  -DKLYVE_SANITIZE=ON -DKLYVE_GC_STRESS=OFF -DKLYVE_WERROR=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_reader fuzz_workspace fuzz_eval fuzz_world fuzz_diff klyve >"$build/build.log" 2>&1 \
  || { cat "$build/build.log"; exit 1; }

# Seeds for the loader: images that SAVE wrote, of a fresh world and of worlds
# holding closures, objects, strings, vectors, streams and a cycle.
seeds="$build/seeds/workspace"
if [ ! -d "$seeds" ]; then
  mkdir -p "$seeds"
  (cd "$seeds" && "$build/klyve" >/dev/null <<'LISP'
(save "fresh")
(defun twice (x) (* 2 x))
(setq text "a string" vec (vector 1 "two" 'three) pair (cons 1.5 #\a))
(null (setq cycle (list 1 2 3)))
(null (rplacd (cddr cycle) cycle))
(null (setq out (make-string-output-stream)))
(null (princ "pending" out))
(null (setq point (send class :new '(x y))))
(null (send point :answer :isnew '(a b) '((setq x a y b) self)))
(null (setq p (send point :new 3 4)))
(save "world")
(exit)
LISP
  )
fi

targets=()
mode=run
seconds=60
for arg in "$@"; do
  case "$arg" in
    ci) mode=ci ;;
    reader|workspace|eval|world|diff) targets+=("$arg") ;;
    *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS | ci] [reader workspace eval world diff]" >&2; exit 2 ;;
    *) seconds="$arg" ;;
  esac
done
[ ${#targets[@]} -eq 0 ] && targets=(reader workspace eval world diff)

# The seed directories of a target: the corpus kept in the tree (inputs earlier
# runs found, minimised), for the loader the images SAVE wrote, and for the
# round trip of worlds the programs of the evaluation target too.
seed_dirs() {
  case "$1" in
    workspace) echo "$root/fuzz/corpus/workspace $seeds" ;;
    world) echo "$root/fuzz/corpus/world $root/fuzz/corpus/eval" ;;
    diff) echo "$root/fuzz/corpus/eval" ;;
    *) echo "$root/fuzz/corpus/$1" ;;
  esac
}

# The limits of every run: a slow input is a finding (-timeout), so is a
# process that takes more memory than this.
limits=(-timeout=10 -rss_limit_mb=2560 -max_len=65536 -print_final_stats=1)
# The targets that build programs from their bytes: libFuzzer's length control
# would keep their inputs to a few dozen bytes (a handful of forms) for a long
# run, so inputs may take any length up to the limit from the start; 2048
# choice bytes make programs of several thousand characters.
target_limits() {
  case "$1" in
    eval|world|diff) echo "-len_control=0 -max_len=2048" ;;
  esac
}
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
mkdir -p "$build/findings"
# The fixed check of one target: the seeds replayed, then 10000 inputs from
# seed 1, new units kept only in a scratch directory. Deterministic. Prints what
# it did; exit status 1 when it found something.
fixed_check() {
  local target="$1" binary="$build/fuzz_$1" work="$build/work/$1" found=0 scratch
  mkdir -p "$work"
  cd "$work"
  scratch="$(mktemp -d)"
  echo "== $target: replaying $(seed_dirs "$target")"
  "$binary" "${limits[@]}" $(target_limits "$target") -artifact_prefix="$build/findings/$target-" -runs=0 $(seed_dirs "$target") \
    >"$work/replay.log" 2>&1 || { tail -40 "$work/replay.log"; found=1; }
  echo "== $target: 10000 inputs from seed 1"
  "$binary" "${limits[@]}" $(target_limits "$target") -artifact_prefix="$build/findings/$target-" -seed=1 -runs=10000 \
    "$scratch" $(seed_dirs "$target") >"$work/fixed.log" 2>&1 || { tail -40 "$work/fixed.log"; found=1; }
  grep -h "stat::number_of_executed_units" "$work/fixed.log" || true
  rm -rf "$scratch"
  return $found
}

if [ "$mode" = ci ]; then
  # The targets check side by side, each in its own working directory; their
  # reports are printed in order once all have ended.
  pids=()
  for target in "${targets[@]}"; do
    mkdir -p "$build/work/$target"
    ( fixed_check "$target" ) >"$build/work/$target/ci.out" 2>&1 &
    pids+=($!)
  done
  for i in "${!targets[@]}"; do
    wait "${pids[$i]}" || status=1
    cat "$build/work/${targets[$i]}/ci.out"
  done
  exit $status
fi

for target in "${targets[@]}"; do
  binary="$build/fuzz_$target"
  work="$build/work/$target"
  mkdir -p "$work"
  cd "$work"
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "== $target: fuzzing for $seconds s"
  "$binary" "${limits[@]}" $(target_limits "$target") -artifact_prefix="$build/findings/$target-" -max_total_time="$seconds" \
    "$corpus" $(seed_dirs "$target") >"$work/fuzz.log" 2>&1 || { tail -40 "$work/fuzz.log"; status=1; }
  grep -h "stat::number_of_executed_units\|stat::peak_rss_mb" "$work/fuzz.log" || true
done
exit $status
