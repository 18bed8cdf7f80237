# Configuring and building a build folder, for the scripts that source it
# (from the top of the tree, as each of them runs).
#
#   tivalo_build [--reconfigure] [--quiet | --log FILE] DIR [CMAKE OPTION...] [--target TARGET...]
#
# Configures DIR with the CMake options when it holds no build yet, with
# Ninja when it is installed (a folder configured already keeps the
# generator it has); --reconfigure configures it every time, so that the
# options given take effect in a folder configured before. Then builds the
# targets (everything when none is named), one job a CPU. CMake's own
# configure output is not shown; its errors are.
#   --quiet      the build's output is not shown
#   --log FILE   the build's output goes to FILE; when the build fails its
#                last 40 lines are shown with a line naming the script, and
#                the function returns 1
# Returns non-zero when the configure or the build failed.

tivalo_build() {
  local reconfigure=0 quiet=0 log= dir
  while [ $# -gt 0 ]; do
    case $1 in
      --reconfigure) reconfigure=1 ;;
      --quiet) quiet=1 ;;
      --log) log=${2:?}; shift ;;
      *) break ;;
    esac
    shift
  done
  dir=${1:?tivalo_build: no build folder}
  shift
  local options=() targets=()
  while [ $# -gt 0 ]; do
    case $1 in
      --target) targets+=("${2:?}"); shift ;;
      *) options+=("$1") ;;
    esac
    shift
  done

  if [ ! -f "$dir/CMakeCache.txt" ]; then
    local generator=()
    command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
    cmake -S . -B "$dir" "${generator[@]}" "${options[@]}" >/dev/null || return
  elif [ $reconfigure -eq 1 ]; then
    cmake -S . -B "$dir" "${options[@]}" >/dev/null || return
  fi

  local build=(cmake --build "$dir" -j "$(nproc)")
  [ ${#targets[@]} -eq 0 ] || build+=(--target "${targets[@]}")
  if [ -n "$log" ]; then
    if ! "${build[@]}" >"$log" 2>&1; then
      tail -n 40 "$log" >&2
      echo "$(basename "$0"): the build failed" >&2
      return 1
    fi
  elif [ $quiet -eq 1 ]; then
    "${build[@]}" >/dev/null
  else
    "${build[@]}"
  fi
}
