// The stop token's event is not a socket, so curl_multi_poll cannot wait on it: the cancelling
// thread wakes the poll instead.
#include "platform/curl_wait.h"

namespace orvo::platform {

CurlWait WaitForTransfersOrStop(CURLM* multi, const StopToken& stop, int timeout_ms) {
  const StopWake wake(stop, [multi] { curl_multi_wakeup(multi); });
  if (stop.Cancelled()) return {CURLM_OK, true};
  // A wakeup that comes before the poll starts is kept by curl and ends the poll at once.
  const CURLMcode code = curl_multi_poll(multi, nullptr, 0, timeout_ms, nullptr);
  if (code != CURLM_OK) return {code, false};
  return {CURLM_OK, stop.Cancelled()};
}

}  // namespace orvo::platform
