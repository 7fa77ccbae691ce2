#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need (as root,
# or through sudo), saying which are missing and showing apt's steps.
set -euo pipefail
packages=(
  build-essential cmake pkg-config ninja-build
  libgtest-dev
  libvips-dev libheif-dev
  libopencv-dnn-dev libopencv-imgproc-dev libopencv-core-dev libdlib-dev
  liblcms2-dev libglib2.0-dev zlib1g-dev
  libx11-dev libxcb1-dev libxrandr-dev libxres-dev libxtst-dev libxfixes-dev
  libraw-dev libtiff-dev libmagickcore-6.q16-dev libjpeg-dev
  libseccomp-dev libxnnpack-dev libpthreadpool-dev libxau-dev
  libxcb-randr0-dev libxcb-res0-dev libxcb-xfixes0-dev libxcb-xtest0-dev libxcb-util-dev
  xvfb x11-xserver-utils x11-utils openbox
  dbus-daemon xdg-desktop-portal weston xwayland python3-gi
  libgtk-4-dev qt6-base-dev xfwm4 picom xcompmgr
  python3-onnx python3-numpy python3-skimage opencv-data libopenjp2-tools
  # the photos of the face evaluation set (bench/make_face_eval_set.py; dlib's come with libdlib-dev)
  python3-pil python3-scipy python-matplotlib-data opencv-doc mate-backgrounds gnome-backgrounds
  locales
  clang-14 libclang-rt-14-dev valgrind
)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-packages: all ${#packages[@]} Debian packages are installed"
  exit 0
fi
echo "install-packages: installing ${#missing[@]} of ${#packages[@]} Debian packages" \
  "(a few minutes on a fresh machine):"
echo "  ${missing[*]}" | fold -s -w 100
sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "install-packages: apt-get update"
$sudo apt-get update -q
# -q keeps one line per download and per package set up, without progress bars.
echo "install-packages: apt-get install"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
echo "install-packages: done"
