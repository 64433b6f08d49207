#!/usr/bin/env bash
# The bridge core library exports exactly its five functions and needs
# nothing of OpenMP: lists the defined dynamic symbols of the library given
# as $1 and compares them with the expected set.
set -euo pipefail
lib="$1"
expected="plyra_bridge_core_abi_version
plyra_expand_indexed_uvs
plyra_extract_unique_edges
plyra_pack_maya_points
plyra_weld_uvs"
actual="$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort)"
if [ "$actual" != "$expected" ]; then
  echo "unexpected exported symbols:"; echo "$actual"; exit 1
fi
if readelf -d "$lib" | grep -Ei 'NEEDED.*(gomp|omp)' ; then
  echo "the library must not need an OpenMP runtime"; exit 1
fi
echo "exports ok"
