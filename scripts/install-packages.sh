# Sourced by the scripts in this folder: installs the Debian packages they
# need that are missing. Needs root, or sudo.
#
#   packages_of LIST...                    the packages of scripts/packages/LIST.txt
#   install_missing_packages PACKAGE...    (name:i386 adds the i386 architecture)

package_lists=$(cd "$(dirname "${BASH_SOURCE[0]}")/packages" && pwd)

packages_of() {
    local list
    for list in "$@"; do
        [ -f "$package_lists/$list.txt" ] || { echo "no package list $package_lists/$list.txt" >&2; return 1; }
        sed -e 's/#.*//' -e '/^[[:space:]]*$/d' -e 's/[[:space:]]//g' "$package_lists/$list.txt"
    done | awk '!seen[$0]++'
}

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_missing_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return
    echo "== installing: ${missing[*]}"
    case " ${missing[*]}" in
        *:i386*) dpkg --print-foreign-architectures | grep -qx i386 || as_root dpkg --add-architecture i386 ;;
    esac
    as_root apt-get -o DPkg::Lock::Timeout=900 update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q "${missing[@]}"
}
