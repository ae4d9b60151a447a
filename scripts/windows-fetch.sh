# Fetches Debian source packages without touching the machine's apt setup:
# the source lists live in a folder of their own. Sourced by the Windows
# build scripts; fetch PACKAGE VERSION DIR prints the unpacked folder.
windows_fetch() {
  local package=$1 version=$2 dir=$3 upstream=${2%-*}
  upstream=${upstream#*:}
  local folder=$dir/$package-$upstream
  if [ ! -d "$folder" ]; then
    local apt=$dir/apt
    local apt_options=(-o Dir::Etc::SourceParts="$apt/sources" -o Dir::Etc::SourceList=/dev/null
                       -o Dir::State::Lists="$apt/lists")
    mkdir -p "$apt/sources" "$apt/lists/partial"
    if [ ! -f "$apt/updated" ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$apt/sources/debian-src.sources"
      apt-get "${apt_options[@]}" update -qq >&2
      touch "$apt/updated"
    fi
    (cd "$dir" && apt-get "${apt_options[@]}" source -qq "$package=$version" >&2)
  fi
  [ -d "$folder" ] || { echo "windows: $folder missing after apt-get source" >&2; return 1; }
  echo "$folder"
}
