#!/usr/bin/env bash
# Renders the committed public images and sounds from the sources in this folder.
# Needs rsvg-convert (librsvg2-bin), ImageMagick and sox with its mp3 format (libsox-fmt-mp3).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
public="$here/../public"
logo="$here/larkspan-logo.svg"
mkdir -p "$public/logo" "$public/assets/sounds"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

png() { # side file
  rsvg-convert -w "$1" -h "$1" "$logo" -o "$tmp/raw.png"
  # Strip time stamps so a re-render gives the same bytes.
  /usr/bin/convert "$tmp/raw.png" -strip "$2"
}

cp "$logo" "$public/logo/larkspan-logo.svg"
for side in 16 32 48 64 72 96 120 128 144 152 167 180 192 256 384 512 1024; do
  png "$side" "$public/logo/larkspan-logo-${side}x${side}.png"
done
cp "$public/logo/larkspan-logo-16x16.png" "$public/logo/favicon-16x16.png"
cp "$public/logo/larkspan-logo-32x32.png" "$public/logo/favicon-32x32.png"
cp "$public/logo/larkspan-logo-180x180.png" "$public/logo/apple-touch-icon.png"
for side in 192 512; do
  cp "$public/logo/larkspan-logo-${side}x${side}.png" "$public/logo/icon-${side}x${side}.png"
  cp "$public/logo/larkspan-logo-${side}x${side}.png" "$public/logo/android-chrome-${side}x${side}.png"
done
/usr/bin/convert "$public/logo/larkspan-logo-16x16.png" "$public/logo/larkspan-logo-32x32.png" \
  "$public/logo/larkspan-logo-48x48.png" "$public/logo/favicon.ico"

(cd "$here" && rsvg-convert -w 1200 -h 630 social-card.svg -o "$tmp/card.png")
/usr/bin/convert "$tmp/card.png" -strip "$here/social-card.png"

# Short, soft tones: plucked or sine notes with a gentle fade, mono 44.1 kHz, small mp3 files.
sounds="$public/assets/sounds"
# flow: two rising notes that melt together
sox -n -r 44100 -c 1 "$tmp/a.wav" synth 0.6 pluck E5 fade q 0.005 0.6 0.4 gain -8
sox -n -r 44100 -c 1 "$tmp/b.wav" synth 0.9 pluck B5 fade q 0.005 0.9 0.7 gain -8
sox "$tmp/a.wav" "$tmp/b.wav" "$tmp/flow.wav" splice -q 0.45,0.1
# milestone: a bright major arpeggio
for n in C5 E5 G5 C6; do sox -n -r 44100 -c 1 "$tmp/m_$n.wav" synth 0.35 pluck "$n" fade q 0.005 0.35 0.2 gain -7; done
sox -n -r 44100 -c 1 "$tmp/m_tail.wav" synth 1.0 pluck C6 fade q 0.005 1.0 0.8 gain -7
sox "$tmp/m_C5.wav" "$tmp/m_E5.wav" "$tmp/m_G5.wav" "$tmp/m_tail.wav" "$tmp/milestone.wav"
# notification: a two-tone ding
sox -n -r 44100 -c 1 "$tmp/n1.wav" synth 0.25 sine A5 fade q 0.005 0.25 0.15 gain -10
sox -n -r 44100 -c 1 "$tmp/n2.wav" synth 0.6 sine E6 fade q 0.005 0.6 0.5 gain -10
sox "$tmp/n1.wav" "$tmp/n2.wav" "$tmp/notification.wav"
# timer: three gentle bell beeps
sox -n -r 44100 -c 1 "$tmp/beep.wav" synth 0.22 sine G5 sine G6 remix - fade q 0.005 0.22 0.12 gain -10
sox -n -r 44100 -c 1 "$tmp/gap.wav" trim 0 0.12
sox "$tmp/beep.wav" "$tmp/gap.wav" "$tmp/beep.wav" "$tmp/gap.wav" "$tmp/beep.wav" "$tmp/timer.wav"
for s in flow milestone notification timer; do
  sox "$tmp/$s.wav" -C 96 "$sounds/$s.mp3"
done
