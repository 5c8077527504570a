// The key rule shared by the three numeric edits of the Options page. It knows nothing of the window
// toolkit: the toolkit edge maps its key events onto the virtual key numbers below and acts on the verdict.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velantis {

enum class KeyVerdict {
    Pass,     // the key goes on to the edit unchanged
    Discard,  // the key is dropped before the edit sees it
    Confirm,  // the edit's check runs now; the key itself goes on unchanged
};

// Virtual key numbers in the common numbering.
constexpr std::uint16_t kVkBack = 8;
constexpr std::uint16_t kVkTab = 9;
constexpr std::uint16_t kVkReturn = 13;
constexpr std::uint16_t kVkLeft = 37;
constexpr std::uint16_t kVkRight = 39;
constexpr std::uint16_t kVkDelete = 46;

constexpr std::uint16_t kVk0 = 48;
constexpr std::uint16_t kVk1 = 49;
constexpr std::uint16_t kVk2 = 50;
constexpr std::uint16_t kVk3 = 51;
constexpr std::uint16_t kVk4 = 52;
constexpr std::uint16_t kVk5 = 53;
constexpr std::uint16_t kVk6 = 54;
constexpr std::uint16_t kVk7 = 55;
constexpr std::uint16_t kVk8 = 56;
constexpr std::uint16_t kVk9 = 57;

constexpr std::uint16_t kVkNumpad0 = 96;
constexpr std::uint16_t kVkNumpad1 = 97;
constexpr std::uint16_t kVkNumpad2 = 98;
constexpr std::uint16_t kVkNumpad3 = 99;
constexpr std::uint16_t kVkNumpad4 = 100;
constexpr std::uint16_t kVkNumpad5 = 101;
constexpr std::uint16_t kVkNumpad6 = 102;
constexpr std::uint16_t kVkNumpad7 = 103;
constexpr std::uint16_t kVkNumpad8 = 104;
constexpr std::uint16_t kVkNumpad9 = 105;

// An edit holding this many bytes of UTF-8 text or more takes no further typed characters.
constexpr std::size_t kEditFullBytes = 62;

// Decides what happens to a key that went down in one of the numeric edits. `text_bytes` is the length of
// the edit's current text in bytes of its UTF-8 form. Modifiers are not part of the rule.
//
// - Delete, Backspace, Left and Right always pass.
// - Enter confirms: the caller runs the edit's check and lets the key go on.
// - Tab passes so that it moves the focus (Shift+Tab arrives as Tab too); the focus change runs the check.
// - Any other key is discarded while the edit is full (kEditFullBytes or more).
// - Otherwise the digits of the main block and of the keypad pass; everything else is discarded.
KeyVerdict filter_key(std::uint16_t virtual_key, std::size_t text_bytes);

}  // namespace velantis
