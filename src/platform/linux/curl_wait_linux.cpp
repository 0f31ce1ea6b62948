// The stop token's descriptor is one more descriptor for curl to poll.
#include "platform/curl_wait.h"

namespace orvo::platform {

CurlWait WaitForTransfersOrStop(CURLM* multi, const StopToken& stop, int timeout_ms) {
  curl_waitfd stop_wait{static_cast<curl_socket_t>(stop.Handle()), CURL_WAIT_POLLIN, 0};
  const CURLMcode code = curl_multi_poll(multi, &stop_wait, 1, timeout_ms, nullptr);
  if (code != CURLM_OK) return {code, false};
  return {CURLM_OK, (stop_wait.revents & CURL_WAIT_POLLIN) != 0 || stop.Cancelled()};
}

}  // namespace orvo::platform
