# The compiler cache of the scripts that build (test.sh, run.sh), sourced
# from the checkout's root.
#
# use_compiler_cache [--debug-info]: when ccache is installed, exports
# CCACHE_BASEDIR (paths are taken relative to this checkout, so a clone in
# another folder reuses what an earlier one compiled) and sets the array
# $cache_args to the CMake arguments that compile through it; otherwise
# leaves $cache_args empty. For a build with debug information (-g), ccache
# also keys on the folder compiled in, unless the debug information names the
# checkout relatively: --debug-info adds that mapping (the checkout becomes
# "."), so such a build is shared between clones too.
#
# ccache caches the sources that use a precompiled header (cmake/Pch.cmake)
# only with the sloppiness it asks for them, as it cannot see the time
# macros and #defines behind such a header; no source here uses __DATE__,
# __TIME__ or __TIMESTAMP__.
use_compiler_cache() {
  cache_args=()
  command -v ccache >/dev/null || return 0
  export CCACHE_BASEDIR=$PWD
  # Once, also when a script that set it up runs another (test.sh, then
  # run.sh under its tests).
  case ",${CCACHE_SLOPPINESS:-}," in
    *,pch_defines,*time_macros,* | *,time_macros,*pch_defines,*) ;;
    *) export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros ;;
  esac
  cache_args=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  if [ "${1:-}" = --debug-info ]; then
    cache_args+=("-DCMAKE_C_FLAGS=-fdebug-prefix-map=$PWD=." "-DCMAKE_CXX_FLAGS=-fdebug-prefix-map=$PWD=.")
  fi
}
