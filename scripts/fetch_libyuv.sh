#!/usr/bin/env bash
# Fetches libyuv's Debian source package, the version that
# libyuv-source.sha256 pins, and unpacks it into build/libyuv/source, where
# CMake builds it from (cmake/Libyuv.cmake). apt fetches it through a private
# source list made from the machine's own entries, and checks the archive's
# signature as for any package; the machine's apt configuration and lists
# stay as they were. A second run finds the unpacked sources and fetches
# nothing.
set -euo pipefail

scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
pins=$scripts/libyuv-source.sha256
cache=$scripts/../build/libyuv
source_tree=$cache/source
stamp=$source_tree/.unpacked-from

if [ -f "$stamp" ] && cmp -s "$stamp" "$pins"; then
  exit 0
fi

dsc=$(sed -n 's/^[0-9a-f]\{64\}  \(libyuv_.*\.dsc\)$/\1/p' "$pins")
version=${dsc#libyuv_}
version=${version%.dsc}
download=$cache/download
verified() { (cd "$download" && sha256sum --quiet --strict -c "$pins") >/dev/null 2>&1; }

mkdir -p "$cache"
if ! verified; then
  echo "Fetching libyuv $version, Debian's source package" >&2
  apt_dir=$cache/apt
  rm -rf "$apt_dir" "$download.partial"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$download.partial"
  python3 "$scripts/deb_src_sources.py" >"$apt_dir/deb-src.sources"
  apt=(apt-get -q -o "Dir::Etc::SourceList=$apt_dir/deb-src.sources"
    -o Dir::Etc::SourceParts=/dev/null -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache")
  # As root, apt downloads as its own unprivileged user, who must be able
  # to write where the files go.
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
    chown _apt "$download.partial"
  fi
  log=$apt_dir/log
  if ! { "${apt[@]}" update && (cd "$download.partial" &&
    "${apt[@]}" source --download-only "libyuv=$version"); } >"$log" 2>&1; then
    cat "$log" >&2
    echo "Cannot fetch libyuv $version from the machine's Debian archives" >&2
    exit 1
  fi
  if [ "$(id -u)" -eq 0 ]; then
    chown -R 0:0 "$download.partial"
  fi
  if ! (cd "$download.partial" && sha256sum --quiet --strict -c "$pins") >&2; then
    echo "libyuv $version as fetched differs from $pins" >&2
    exit 1
  fi
  rm -rf "$download"
  mv "$download.partial" "$download"
  rm -rf "$apt_dir"
fi

# dpkg-source checks the files against the .dsc; apt has checked the .dsc.
rm -rf "$source_tree" "$source_tree.partial"
if ! output=$(dpkg-source -x --no-copy "$download/$dsc" "$source_tree.partial" 2>&1); then
  echo "$output" >&2
  echo "Cannot unpack libyuv $version" >&2
  exit 1
fi
cp "$pins" "$source_tree.partial/.unpacked-from"
mv "$source_tree.partial" "$source_tree"
