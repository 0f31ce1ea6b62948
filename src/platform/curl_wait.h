// The one OS-bound step of the libcurl code that every OS folder shares: waiting on the
// transfers and the stop token at once. Included only from the OS folders, which link libcurl.
#pragma once

#include <curl/curl.h>

#include "platform/stop.h"

namespace orvo::platform {

struct CurlWait {
  CURLMcode code = CURLM_OK;  // a fault of the multi interface ends the transfers
  bool stopped = false;       // the token was cancelled, before or during the wait
};

// Waits until one of multi's transfers has something to do, the stop token is cancelled, or
// timeout_ms pass, whichever comes first. A stop wakes the wait at once, in a name lookup as in
// a connection or a transfer.
CurlWait WaitForTransfersOrStop(CURLM* multi, const StopToken& stop, int timeout_ms);

}  // namespace orvo::platform
