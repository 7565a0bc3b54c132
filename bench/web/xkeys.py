#!/usr/bin/env python3
"""Presses keys on an X display through XTEST, one line of stdin a key, at the moment the line arrives.

A line names a key by its keysym ("a", "Return", "bracketleft"), with "ctrl+" before it for the control
key held. For each key the wall-clock time of its press (ms since the epoch, as a float) is printed on a
line of its own, once the press and release are flushed to the server; a first line "ready" says the
display is open. The sender runs open-loop: it never waits for the page, as a person at the keyboard
does not.
"""
import ctypes
import os
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


def main():
    display = x11.XOpenDisplay(os.environ["DISPLAY"].encode())
    if not display:
        sys.exit("xkeys: cannot open the display")
    codes = {}
    print("ready", flush=True)

    def code(name):
        if name not in codes:
            keysym = x11.XStringToKeysym(name.encode())
            keycode = x11.XKeysymToKeycode(display, keysym) if keysym else 0
            if not keycode:
                sys.exit(f"xkeys: no key for {name!r}")
            codes[name] = keycode
        return codes[name]

    for line in sys.stdin:
        name = line.strip()
        if not name:
            continue
        ctrl = name.startswith("ctrl+")
        key = code(name[5:] if ctrl else name)
        if ctrl:
            xtst.XTestFakeKeyEvent(display, code("Control_L"), 1, 0)
        xtst.XTestFakeKeyEvent(display, key, 1, 0)
        x11.XFlush(display)
        pressed = time.time() * 1000
        xtst.XTestFakeKeyEvent(display, key, 0, 0)
        if ctrl:
            xtst.XTestFakeKeyEvent(display, code("Control_L"), 0, 0)
        x11.XFlush(display)
        print(f"{pressed:.3f}", flush=True)


if __name__ == "__main__":
    main()
