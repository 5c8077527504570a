// The response ids of the answers the program's questions offer beside
// Cancel (Gtk::RESPONSE_CANCEL). Each answer has an id of its own across all
// questions, so that an id names one answer wherever it comes back: the
// questions read their dialog's response by these names, and the tests answer
// a question by them.
#pragma once

namespace velantis::dialog_answer {

// "Copy first": the uncopied trials go to the clipboard, then what was asked goes on.
inline constexpr int kCopyFirst = 1;
// "Discard": the uncopied trials are dropped.
inline constexpr int kDiscard = 2;
// "Close anyway": the program closes although the copied trials leave the clipboard with it.
inline constexpr int kCloseAnyway = 3;

}  // namespace velantis::dialog_answer
