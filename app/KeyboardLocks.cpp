#include "app/KeyboardLocks.h"

#include <QGuiApplication>

#ifdef OMBRELIX_HAS_XCB
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>
#endif

namespace {
KeyboardLockReader& Source() {
    static KeyboardLockReader reader = ReadKeyboardLocks;
    return reader;
}
} // namespace

std::optional<KeyboardLocks> ReadKeyboardLocks() {
#ifdef OMBRELIX_HAS_XCB
    const auto* x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) {
        return std::nullopt;
    }
    const std::unique_ptr<xcb_get_keyboard_control_reply_t, decltype(&std::free)> reply(
        xcb_get_keyboard_control_reply(connection, xcb_get_keyboard_control(connection), nullptr),
        &std::free);
    if (!reply) {
        return std::nullopt;
    }
    // The X keyboard's indicators 1, 2 and 3 are Caps, Num and Scroll Lock.
    const uint32_t leds = reply->led_mask;
    return KeyboardLocks{(leds & 1u) != 0, (leds & 2u) != 0, (leds & 4u) != 0};
#else
    return std::nullopt;
#endif
}

const KeyboardLockReader& KeyboardLockSource() {
    return Source();
}

void SetKeyboardLockSource(KeyboardLockReader reader) {
    Source() = reader ? std::move(reader) : KeyboardLockReader(ReadKeyboardLocks);
}
