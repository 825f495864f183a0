// Turning one notice of the service into the text of a message box, and the
// default way of showing it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "updateagent/service/update_service.h"

namespace Notice {

// Bounds on what the network can put in front of the user.
constexpr std::size_t kMaxCaptionChars = 128;
constexpr std::size_t kMaxFieldChars = 2000;
constexpr int kMaxNoticesPerCall = 10;

constexpr const char* kMoreInformation = "\n\nMore Information is available at: ";
// The caption of a message box shown without one.
constexpr const char* kDefaultCaption = "Error";

// Text for display: control characters (tab and line feed kept unless
// singleLine, where they become blanks; CR LF becomes LF), C1 controls and
// bidirectional embedding, override, isolate and mark characters removed,
// unpaired surrogates replaced, then cut to maxChars characters (an ellipsis
// marks the cut).
std::string CleanText(std::u16string_view text, std::size_t maxChars, bool singleLine);

struct Box {
    bool hasCaption = false;
    std::string caption;
    std::string text;
};

// Description, the "more information" line, then Details; the caption is the
// Title (none when it is null).
Box ComposeBox(const UpdateService::MessageResults& message);

// Shows a box the default way: through a desktop dialog helper when a display
// is there and one is found, else (and when the dialog does not report a plain
// close) on standard error. Waits until the dialog is closed.
void ShowDefault(const char* caption, const char* text);

}  // namespace Notice
