#include "app/options/key_filter.h"

namespace velantis {

KeyVerdict filter_key(std::uint16_t virtual_key, std::size_t text_bytes) {
    switch (virtual_key) {
        case kVkDelete:
        case kVkBack:
        case kVkLeft:
        case kVkRight:
            return KeyVerdict::Pass;
        case kVkReturn:
            return KeyVerdict::Confirm;
        case kVkTab:
            // Tab moves the focus like everywhere else in the window; discarding it would trap a
            // keyboard user inside the edit.
            return KeyVerdict::Pass;
        default:
            break;
    }
    if (text_bytes >= kEditFullBytes) {
        return KeyVerdict::Discard;
    }
    const bool main_digit = virtual_key >= kVk0 && virtual_key <= kVk9;
    const bool keypad_digit = virtual_key >= kVkNumpad0 && virtual_key <= kVkNumpad9;
    return main_digit || keypad_digit ? KeyVerdict::Pass : KeyVerdict::Discard;
}

}  // namespace velantis
