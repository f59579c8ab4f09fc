# The Debian packages the build, the desktop demonstration and the tests
# need, in one place: sourced by run.sh (the build and the desktop) and
# test.sh (everything).
vek_run_packages=(cmake g++ make python3 libgtest-dev libgmock-dev libbenchmark-dev
                  # the X11 desktop, and its demonstration on a private X server
                  libx11-dev libxfixes-dev libxtst-dev libfltk1.3-dev fonts-ipafont-gothic xvfb xclip xdotool x11-utils
                  # the tray icon on the session bus (sd-bus)
                  libsystemd-dev
                  # the native Wayland clipboard: the client library and wayland-scanner
                  libwayland-dev libwayland-bin)
vek_test_packages=("${vek_run_packages[@]}"
                   # fuzzing (clang's libFuzzer), and the layout check
                   clang libclang-rt-14-dev clang-format
                   # the desktop tests: a window manager, Wayland through Xwayland, and
                   # sway, whose data control the native Wayland clipboard uses
                   openbox weston xwayland wl-clipboard sway
                   # the install test and the Debian package
                   desktop-file-utils appstream dpkg-dev lintian
                   # the tray tests: a private session bus with a StatusNotifierWatcher
                   # (busctl comes with systemd), and an XEmbed tray
                   dbus-daemon haskell-status-notifier-item-utils systemd trayer)

# Installs the packages named that are missing: with apt-get as root, else
# names them and fails.
vek_install_packages() {
  local missing=() p
  for p in "$@"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" = 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  else
    echo "$(basename "$0"): please install: ${missing[*]}" >&2
    return 1
  fi
}
