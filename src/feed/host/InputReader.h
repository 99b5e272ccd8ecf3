#pragma once
#include <windows.h>

#include "feed/host/FrameMailbox.h"

namespace feed {

// Reads standard input into the mailbox's buffer, frame after frame, each
// read asking for the rest of the frame, and publishes every complete one.
// Returns when input ends or cannot be read, with the count of bytes of
// the incomplete frame it was reading then (0 when the input ended between
// frames).
UINT32 ReadFramesUntilInputEnds(FrameMailbox& mailbox);

// With the shared input, standard input is only the tie to the app: reads
// it, discarding whatever comes, until it ends or cannot be read.
void HoldUntilInputEnds();

}  // namespace feed
