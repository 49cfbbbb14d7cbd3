#pragma once

#include <array>
#include <functional>
#include <optional>

// The keyboard's lock indicators in the order of the status bar: Caps Lock, Num Lock,
// Scroll Lock.
using KeyboardLocks = std::array<bool, 3>;
using KeyboardLockReader = std::function<std::optional<KeyboardLocks>()>;

// The indicators as the window system holds them; nothing where it cannot tell (the
// offscreen platform, a Wayland session).
std::optional<KeyboardLocks> ReadKeyboardLocks();

// The reader the main frame asks. Tests set a reader of their own in place of the window
// system; an empty function restores the real one.
const KeyboardLockReader& KeyboardLockSource();
void SetKeyboardLockSource(KeyboardLockReader reader);
